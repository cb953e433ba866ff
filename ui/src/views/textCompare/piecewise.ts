import type { DiffHunk, DiffRow, TextDiffResult } from '../../components/diff/types'

export type Anchor = [number, number]
export const splitLines = (text: string): string[] => (text === '' ? [] : text.split('\n'))

/** Adds an anchor, dropping any that share a line with it or cross it. */
export function insertAnchor(anchors: Anchor[], left: number, right: number): Anchor[] {
  if (left < 1 || right < 1) return anchors
  const kept = anchors.filter(([a, b]) => a !== left && b !== right && ((a < left && b < right) || (a > left && b > right)))
  kept.push([left, right])
  return kept.sort((x, y) => x[0] - y[0])
}

export interface Segment { left: string[]; right: string[]; leftBefore: number; rightBefore: number }

/** Cuts both texts at the usable anchors: the stretches between them and each anchor's two lines as a forced pair. */
export function segmentsFor(left: string[], right: string[], anchors: Anchor[]): Segment[] {
  const used: Anchor[] = []
  let pl = 0, pr = 0
  for (const [a, b] of [...anchors].sort((x, y) => x[0] - y[0])) {
    if (a > pl && b > pr && a <= left.length && b <= right.length) { used.push([a, b]); pl = a; pr = b }
  }
  const segs: Segment[] = []
  let li = 0, ri = 0
  for (const [a, b] of used) {
    if (a - 1 > li || b - 1 > ri) segs.push({ left: left.slice(li, a - 1), right: right.slice(ri, b - 1), leftBefore: li, rightBefore: ri })
    segs.push({ left: [left[a - 1]], right: [right[b - 1]], leftBefore: a - 1, rightBefore: b - 1 })
    li = a
    ri = b
  }
  if (li < left.length || ri < right.length) segs.push({ left: left.slice(li), right: right.slice(ri), leftBefore: li, rightBefore: ri })
  return segs
}

// An empty text has no lines, so a piece of one empty line cannot be sent as text alone: a sentinel line
// shared by both sides carries it and its row is taken off again.
const SENTINEL = '\u0000\u0001paravonix-piece-end'
export function segmentTexts(s: Segment): { left: string; right: string; sentinel: boolean } {
  const needs = (l: string[]) => l.length === 1 && l[0] === ''
  if (needs(s.left) || needs(s.right)) return { left: [...s.left, SENTINEL].join('\n'), right: [...s.right, SENTINEL].join('\n'), sentinel: true }
  return { left: s.left.join('\n'), right: s.right.join('\n'), sentinel: false }
}
export function dropSentinel(r: TextDiffResult): TextDiffResult {
  const last = r.rows[r.rows.length - 1]
  if (last && last.leftText === SENTINEL && last.rightText === SENTINEL) {
    r.rows.pop()
    r.stats.sameLines = Math.max(0, r.stats.sameLines - 1)
  }
  return r
}

/** Joins the pieces' results into one, shifting rows, hunks and line numbers; moved blocks are left to the page. */
export function concatResults(parts: Array<{ seg: Segment; result: TextDiffResult }>): TextDiffResult {
  const rows: DiffRow[] = []
  const hunks: DiffHunk[] = []
  const stats = { totalRows: 0, sameLines: 0, unimportantLines: 0, changedLines: 0, leftOnlyLines: 0, rightOnlyLines: 0, totalHunks: 0, movedLines: 0 }
  let approximate = false
  for (const { seg, result } of parts) {
    const rowOff = rows.length
    const hunkOff = hunks.length
    for (const r of result.rows) {
      rows.push({
        ...r, rowIndex: r.rowIndex + rowOff, hunkId: r.hunkId == null ? null : r.hunkId + hunkOff,
        leftLineNo: r.leftLineNo == null ? null : r.leftLineNo + seg.leftBefore,
        rightLineNo: r.rightLineNo == null ? null : r.rightLineNo + seg.rightBefore,
        leftMovedId: undefined, rightMovedId: undefined,
      })
    }
    for (const h of result.hunks) {
      hunks.push({
        ...h, id: h.id + hunkOff, startRow: h.startRow + rowOff, endRow: h.endRow + rowOff,
        leftStartLine: h.leftStartLine + seg.leftBefore, rightStartLine: h.rightStartLine + seg.rightBefore, movedId: undefined,
      })
    }
    stats.sameLines += result.stats.sameLines
    stats.unimportantLines += result.stats.unimportantLines
    stats.changedLines += result.stats.changedLines
    stats.leftOnlyLines += result.stats.leftOnlyLines
    stats.rightOnlyLines += result.stats.rightOnlyLines
    approximate ||= !!result.approximate
  }
  stats.totalRows = rows.length
  stats.totalHunks = hunks.length
  return { rows, hunks, stats, approximate, movedBlocks: undefined }
}

/** Window mode shows lines from the middle of a file: every line number moves by the window's start. */
export function shiftWindow(r: TextDiffResult, leftStart: number, rightStart: number): TextDiffResult {
  const dl = Math.max(0, leftStart - 1), dr = Math.max(0, rightStart - 1)
  if (!dl && !dr) return r
  for (const row of r.rows) {
    if (row.leftLineNo != null) row.leftLineNo += dl
    if (row.rightLineNo != null) row.rightLineNo += dr
  }
  for (const h of r.hunks) { h.leftStartLine += dl; h.rightStartLine += dr }
  for (const b of r.movedBlocks ?? []) { b.leftStartLine += dl; b.rightStartLine += dr }
  return r
}

/** The unified view's hunk header; an empty range names the line before it, as `diff -u` writes. */
export function unifiedHunkHeader(h: Pick<DiffHunk, 'leftStartLine' | 'leftLineCount' | 'rightStartLine' | 'rightLineCount'>): string {
  const range = (start: number, count: number) => `${count === 0 ? start - 1 : start},${count}`
  return `@@ -${range(h.leftStartLine, h.leftLineCount)} +${range(h.rightStartLine, h.rightLineCount)} @@`
}
