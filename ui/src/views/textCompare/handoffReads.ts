// The reads of a pair handed to a running window start as the hand-off arrives, so that they run while
// the view's module loads and mounts; the view mounted next takes them for its first reads, once. On the
// desktop the pair's compare goes with them: the window runs it as soon as both reads are answered.
import { diffTexts, readTextFile } from '../../core/api'
import { invokeCommand, isDesktopHost } from '../../core/host'

type Read = ReturnType<typeof readTextFile>
let pending = new Map<string, Read>()
let handed: { left: string | null; right: string | null; options: string; result: Promise<unknown> } | null = null
let handoffs = 0

export function prefetchTextReads(paths: Array<string | null | undefined>, compareOptions?: unknown): void {
  pending = new Map()
  handed = null
  const list = [...new Set(paths.map((raw) => String(raw ?? '').trim()).filter(Boolean))]
  const linked = list.length === 2 && compareOptions !== undefined && isDesktopHost()
  const round = ++handoffs
  const tags = list.map((_, i) => `handoff-${round}-${i}`)
  list.forEach((path, i) => {
    const read = linked
      ? invokeCommand('read_text_file_cmd', { path, encodingOverride: null, pdfPassword: null }, { tag: tags[i] }) as Read
      : readTextFile(path, null, null)
    read.catch(() => {}) // the view that takes it reports the failure
    pending.set(path, read)
  })
  if (!linked) return
  const [readLeft, readRight] = [...pending.values()]
  const result = invokeCommand('diff_texts_cmd', { left: null, right: null, options: compareOptions }, { after: { left: tags[0], right: tags[1] } })
  result.catch(() => {}) // a compare nobody takes, or one the window could not start, is dropped
  const entry = { left: null as string | null, right: null as string | null, options: JSON.stringify(compareOptions), result }
  readLeft.then((d) => { entry.left = String(d.content ?? '') }, () => {})
  readRight.then((d) => { entry.right = String(d.content ?? '') }, () => {})
  handed = entry
}

/** Hands over every started read and forgets them: a later view never gets an old read. */
export function takeTextReads(): Map<string, Read> {
  const all = pending
  pending = new Map()
  return all
}

/** The compare started with the handed reads, once, when it is the one asked for: the same two texts and options. */
export function takeHandedCompare(left: string, right: string, options: unknown): Promise<unknown> | null {
  const h = handed
  // Until both reads are in, no compare is the pair's; after that only the first can be.
  if (!h || h.left === null || h.right === null) return null
  handed = null
  if (h.left !== left || h.right !== right || h.options !== JSON.stringify(options)) return null
  // The window could not start it (a read failed or kept no text): the compare is asked for as usual.
  return h.result.catch(() => diffTexts(left, right, options))
}
