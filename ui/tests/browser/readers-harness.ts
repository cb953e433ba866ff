// Loaded into chromium by tests/inpageReaders.test.ts: exposes the in-page readers to page.evaluate.
import { extractDocumentText } from '../../src/engine/documentText'
import { readZipDirectory, readZipEntry, readWorkbook } from '../../src/engine/zipReader'
import { openCompoundFile } from '../../src/engine/legacyOffice'

const fromB64 = (b64: string) => Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))
const hex = (buf: ArrayBuffer) => Array.from(new Uint8Array(buf), (x) => x.toString(16).padStart(2, '0')).join('')

async function timed<T>(f: () => Promise<T> | T): Promise<{ ok?: T; error?: string; ms: number }> {
  const t0 = performance.now()
  try {
    const ok = await f()
    return { ok, ms: performance.now() - t0 }
  } catch (e) {
    return { error: e instanceof Error ? e.message : String(e), ms: performance.now() - t0 }
  }
}

;(window as unknown as Record<string, unknown>).__readers = {
  extract: (name: string, b64: string) => timed(() => extractDocumentText(name, fromB64(b64))),
  list: (b64: string) => timed(() => readZipDirectory(fromB64(b64)).entries),
  entry: (b64: string, path: string) =>
    timed(async () => {
      const bytes = await readZipEntry(readZipDirectory(fromB64(b64)), path)
      return { length: bytes.length, sha256: hex(await crypto.subtle.digest('SHA-256', bytes as Uint8Array<ArrayBuffer>)) }
    }),
  workbook: (b64: string, sheet?: string) => timed(() => readWorkbook(fromB64(b64), sheet)),
  // The benchmark: bytes already in the page, only the read is timed and only counts come back.
  workbookShape: (b64: string) => {
    const bytes = fromB64(b64)
    return timed(async () => {
      const r = await readWorkbook(bytes)
      return { rows: r.rows.length, columns: r.rows[0]?.length ?? 0 }
    })
  },
  // Seeded mutations of one input (bytes changed, or the tail cut): every one must end with text or an error.
  mutations: (name: string, b64: string, seed: number, count: number) =>
    timed(async () => {
      const base = fromB64(b64)
      let x = seed >>> 0 || 1
      const rnd = (n: number) => {
        x ^= x << 13
        x ^= x >>> 17
        x ^= x << 5
        return (x >>> 0) % n
      }
      const tally = { ok: 0, failed: 0, odd: [] as string[] }
      for (let k = 0; k < count; k++) {
        const bytes = rnd(4) === 0 ? base.slice(0, rnd(base.length)) : base.slice()
        for (let j = rnd(8) + 1; j > 0 && bytes.length; j--) bytes[rnd(bytes.length)] = rnd(256)
        try {
          await extractDocumentText(name, bytes)
          tally.ok++
        } catch (e) {
          if (e instanceof Error && /[\u4e00-\u9fff].*\/ [A-Z]/.test(e.message)) tally.failed++
          else tally.odd.push(String(e))
        }
      }
      return tally
    }),
  cfbStream: (b64: string, name: string) => timed(() => openCompoundFile(fromB64(b64)).stream(name)?.length ?? null),
}
;(window as unknown as Record<string, unknown>).__readersReady = true
