import { markRaw } from 'vue'
import { splitLines } from './piecewise'

// Where each line of a side's text comes from, so that a save keeps the bytes (and the line end) of every line the
// user did not change: line n of the side's own file (n >= 0), line n of the other side's file (-2 - n), a typed
// line (TYPED), or not known (null: the native side looks for it among the files' lines).
export type Origin = number | null
export const TYPED = -1
/** The origins of the lines of `text`; kept beside the text they describe, never changed in place. */
export interface LineOrigins { text: string; lines: Origin[] }

// Raw: a reactive proxy over a line per entry would cost every read of a large file.
export const makeOrigins = (text: string, lines: Origin[] | null): LineOrigins | null => (lines ? markRaw({ text, lines }) : null)
export const ownOrigins = (text: string): LineOrigins => makeOrigins(text, splitLines(text).map((_, i) => i))!

/** The same line seen from the other side: its own file is that side's other file, and back. */
export const across = (o: Origin): Origin => (o === null || o === TYPED ? o : -2 - o)

/** The origins of `text` now. A text changed some other way (raw edit, paste, a transform, a draft) keeps the
 * origins of the lines it shares at its start and end; the lines between are not known, but for one line in place of
 * one, which stands where that line stood (and so keeps its line end when saved). The native side pairs longer
 * stretches once it has matched their lines. */
export function currentOrigins(o: LineOrigins | null, text: string): Origin[] | null {
  if (!o) return null
  if (o.text === text) return o.lines
  const before = splitLines(o.text), now = splitLines(text)
  let head = 0
  while (head < before.length && head < now.length && before[head] === now[head]) head++
  let tail = 0
  while (tail < before.length - head && tail < now.length - head && before[before.length - 1 - tail] === now[now.length - 1 - tail]) tail++
  const one = before.length - head - tail === 1 && now.length - head - tail === 1
  const mid: Origin[] = one ? [o.lines[head] ?? null] : new Array(now.length - head - tail).fill(null)
  return [...o.lines.slice(0, head), ...mid, ...o.lines.slice(o.lines.length - tail)]
}

/** The origins after `removed` lines at 0-based `start` became lines of the given origins. */
export function spliceOrigins(lines: Origin[] | null, start: number, removed: number, inserted: Origin[]): Origin[] | null {
  if (!lines) return null
  const next = lines.slice()
  next.splice(start, removed, ...inserted)
  return next
}

/** The save command's `lineRuns`: triples of file (0 own, 1 other, -1 typed, -2 not known), first line, count. */
export function originRuns(lines: Origin[]): number[] {
  const runs: number[] = []
  const fileOf = (o: Origin) => (o === null ? -2 : o === TYPED ? -1 : o >= 0 ? 0 : 1)
  const lineOf = (o: Origin) => (o === null || o === TYPED ? 0 : o >= 0 ? o : -2 - o)
  for (const o of lines) {
    const f = fileOf(o), l = lineOf(o), n = runs.length
    if (n && runs[n - 3] === f && (f < 0 || runs[n - 2] + runs[n - 1] === l)) runs[n - 1]++
    else runs.push(f, f < 0 ? 0 : l, 1)
  }
  return runs
}

/** After a side was saved with `saved` origins, its file's line k is line `moved.get(k)`: the other side's lines
 * taken from it follow them, and those it no longer has are not known. */
export function followSavedFile(lines: Origin[] | null, saved: Origin[]): Origin[] | null {
  if (!lines) return null
  const moved = new Map<number, number>()
  saved.forEach((o, j) => { if (o !== null && o >= 0) moved.set(o, j) })
  return lines.map((o) => {
    if (o === null || o >= TYPED) return o
    const j = moved.get(-2 - o)
    return j === undefined ? null : -2 - j
  })
}
