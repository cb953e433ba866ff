// The same tree on disk (for the native side) and in the in-page store (for the page), with the same times.
import { mkdirSync, writeFileSync, utimesSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { touchPathWeb, writeRawBytesWeb } from '../src/engine/fileStore'

/** Each entry is [side folder, relative path, text, milliseconds after `base`]; the page sees `demo://<side>/<rel>`. */
export async function seedBothSides(work: string, entries: ReadonlyArray<readonly [string, string, string, number]>, base: number) {
  for (const [side, rel, text, dt] of entries) {
    const p = join(work, side, rel)
    mkdirSync(dirname(p), { recursive: true })
    writeFileSync(p, text)
    utimesSync(p, new Date(base + dt), new Date(base + dt))
    await writeRawBytesWeb(`demo://${side}/${rel}`, new TextEncoder().encode(text))
    await touchPathWeb(`demo://${side}/${rel}`, base + dt)
  }
}
