// The reads of a pair handed to a running window start as the hand-off arrives, so that they run while
// the view's module loads and mounts; the view mounted next takes them for its first reads, once.
import { readTextFile } from '../../core/api'

type Read = ReturnType<typeof readTextFile>
let pending = new Map<string, Read>()

export function prefetchTextReads(paths: Array<string | null | undefined>): void {
  pending = new Map()
  for (const raw of paths) {
    const path = String(raw ?? '').trim()
    if (!path || pending.has(path)) continue
    const read = readTextFile(path, null, null)
    read.catch(() => {}) // the view that takes it reports the failure
    pending.set(path, read)
  }
}

/** Hands over every started read and forgets them: a later view never gets an old read. */
export function takeTextReads(): Map<string, Read> {
  const all = pending
  pending = new Map()
  return all
}
