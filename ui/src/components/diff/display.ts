import { languageForPath } from '../../core/highlight'
import type { DiffHunk, DiffRow, InlineSpan, RowKind, TextDiffResult } from './types'

export const CONTEXT = 3
export const MIN_FOLD = 4

export const isDiffKind = (k: RowKind) => k !== 'equal' && k !== 'unimportant'

export function clampFont(size: number | null | undefined): number {
  const s = !size ? 13 : size
  return Math.min(26, Math.max(10, s))
}
export const rowHeightFor = (fontSize: number) => Math.max(21, Math.round(fontSize * 1.52) + 1)

export interface FoldItem { type: 'fold'; id: string; firstRow: number; lastRow: number; count: number; leftRange: string; rightRange: string }
export interface RowItem { type: 'row'; row: number }
export type DisplayItem = FoldItem | RowItem

/** Side-by-side items: rows, with runs far from any difference folded when collapsing. */
export function buildDisplayItems(rows: DiffRow[], rowIdx: number[], collapse: boolean, hasHunks: boolean, opened: Set<string>): DisplayItem[] {
  if (!collapse || !hasHunks) return rowIdx.map((row) => ({ type: 'row', row }))
  const n = rows.length
  const keep = new Uint8Array(n)
  for (let i = 0; i < n; i++) {
    if (!isDiffKind(rows[i].kind)) continue
    for (let j = Math.max(0, i - CONTEXT); j <= Math.min(n - 1, i + CONTEXT); j++) keep[j] = 1
  }
  const out: DisplayItem[] = []
  let i = 0
  while (i < n) {
    if (keep[i]) { out.push({ type: 'row', row: i }); i++; continue }
    let j = i
    while (j < n && !keep[j]) j++
    const id = `${rows[i].rowIndex}-${rows[j - 1].rowIndex}`
    if (j - i < MIN_FOLD || opened.has(id)) {
      for (let k = i; k < j; k++) out.push({ type: 'row', row: k })
    } else {
      const a = rows[i]
      const b = rows[j - 1]
      out.push({
        type: 'fold', id, firstRow: i, lastRow: j - 1, count: j - i,
        leftRange: a.leftLineNo != null && b.leftLineNo != null ? `L ${a.leftLineNo}–${b.leftLineNo}` : '',
        rightRange: a.rightLineNo != null && b.rightLineNo != null ? `R ${a.rightLineNo}–${b.rightLineNo}` : '',
      })
    }
    i = j
  }
  return out
}

export const foldedCount = (items: DisplayItem[]) => items.reduce((s, x) => s + (x.type === 'fold' ? x.count : 0), 0)

export interface HeaderItem { type: 'header'; hunk: DiffHunk }
export interface LineItem {
  type: 'line'; row: number; prefix: ' ' | '-' | '+'; leftNo: number | null; rightNo: number | null; text: string
  spans: InlineSpan[] | null; kind: RowKind | 'removed' | 'added'; movedId: number | null
}
export type UnifiedItem = FoldItem | HeaderItem | LineItem

/** Unified items from display items: context lines, then per hunk a header, its removed lines and its added lines. */
export function buildUnifiedItems(rows: DiffRow[], hunks: DiffHunk[], items: DisplayItem[]): UnifiedItem[] {
  const out: UnifiedItem[] = []
  const byId = new Map(hunks.map((h) => [h.id, h]))
  let i = 0
  while (i < items.length) {
    const it = items[i]
    if (it.type === 'fold') { out.push(it); i++; continue }
    const r = rows[it.row]
    if (r.hunkId == null) {
      out.push({ type: 'line', row: it.row, prefix: ' ', leftNo: r.leftLineNo, rightNo: r.rightLineNo, text: r.rightText ?? r.leftText ?? '', spans: null, kind: r.kind === 'unimportant' ? 'unimportant' : 'equal', movedId: null })
      i++
      continue
    }
    const group: number[] = []
    while (i < items.length && items[i].type === 'row' && rows[(items[i] as RowItem).row].hunkId === r.hunkId) { group.push((items[i] as RowItem).row); i++ }
    const h = byId.get(r.hunkId)
    if (h) out.push({ type: 'header', hunk: h })
    for (const k of group) {
      const x = rows[k]
      if (x.leftText != null) out.push({ type: 'line', row: k, prefix: '-', leftNo: x.leftLineNo, rightNo: null, text: x.leftText, spans: x.leftSpans, kind: 'removed', movedId: x.leftMovedId ?? null })
    }
    for (const k of group) {
      const x = rows[k]
      if (x.rightText != null) out.push({ type: 'line', row: k, prefix: '+', leftNo: null, rightNo: x.rightLineNo, text: x.rightText, spans: x.rightSpans, kind: 'added', movedId: x.rightMovedId ?? null })
    }
  }
  return out
}

/** For each row, the index of the item that shows it (a fold shows all its rows), or -1. */
export function rowToItem(rowCount: number, items: Array<DisplayItem | UnifiedItem>): Int32Array {
  const map = new Int32Array(rowCount).fill(-1)
  items.forEach((it, idx) => {
    if (it.type === 'fold') for (let r = it.firstRow; r <= it.lastRow; r++) { if (map[r] < 0) map[r] = idx }
    else if (it.type === 'row' || it.type === 'line') { if (map[it.row] < 0) map[it.row] = idx }
  })
  return map
}

/** Display width: tabs to the next stop, wide characters above U+2E7F count two. */
// A tab, a wide character or half of a pair: only then do columns and UTF-16 units differ.
const NOT_NARROW = /[\t\u2e80-\uffff]/
export function textColumns(text: string, tabSize: number): number {
  if (!NOT_NARROW.test(text)) return text.length
  let col = 0
  for (const ch of text) {
    if (ch === '\t') col += tabSize - (col % tabSize)
    else col += ch.codePointAt(0)! > 0x2e7f ? 2 : 1
  }
  return col
}
export function overflowPx(widestCols: number, fontSize: number, codeWidth: number): number {
  return Math.max(0, Math.round(widestCols * fontSize * 0.62 + 36) - codeWidth)
}

export interface Band { top: number; bottom: number }
export interface Ribbon { id: number; kind: string; active: boolean; hovered: boolean; fill: string; top: string; bottom: string }
const f2 = (v: number) => Math.round(v * 100) / 100

/** The filled curve between a hunk's left and right bands in a column w wide. */
export function ribbonShape(l: Band, r: Band, w: number, h: number) {
  const lim = (y: number) => Math.min(h + 48, Math.max(-48, y))
  const lt = lim(l.top), lb = lim(l.bottom), rt = lim(r.top), rb = lim(r.bottom)
  const c1 = f2(0.44 * w), c2 = f2(0.56 * w)
  const top = `M 0 ${f2(lt)} C ${c1} ${f2(lt)}, ${c2} ${f2(rt)}, ${f2(w)} ${f2(rt)}`
  const bottom = `M 0 ${f2(lb)} C ${c1} ${f2(lb)}, ${c2} ${f2(rb)}, ${f2(w)} ${f2(rb)}`
  const fill = `${top} L ${f2(w)} ${f2(rb)} C ${c2} ${f2(rb)}, ${c1} ${f2(lb)}, 0 ${f2(lb)} Z`
  return { top, bottom, fill }
}

/** Bands of a hunk from item geometry; a side without lines is a 2 px sliver at the other side's top. */
export function hunkBands(h: DiffHunk, rows: DiffRow[], itemTop: (row: number) => number | null, itemBottom: (row: number) => number | null): { left: Band; right: Band } | null {
  let lf = -1, ll = -1, rf = -1, rl = -1
  for (let r = h.startRow; r <= h.endRow && r < rows.length; r++) {
    if (rows[r].leftLineNo != null) { if (lf < 0) lf = r; ll = r }
    if (rows[r].rightLineNo != null) { if (rf < 0) rf = r; rl = r }
  }
  const band = (a: number, b: number): Band | null => {
    if (a < 0) return null
    const t = itemTop(a), bt = itemBottom(b)
    return t == null || bt == null ? null : { top: t, bottom: bt }
  }
  let left = band(lf, ll)
  let right = band(rf, rl)
  if (!left && !right) return null
  if (!left) left = { top: right!.top, bottom: right!.top + 2 }
  if (!right) right = { top: left.top, bottom: left.top + 2 }
  return { left, right }
}

/** First hunk whose end row is at or after the row (binary search over hunks in row order). */
export function firstHunkEndingAtOrAfter(hunks: DiffHunk[], row: number): number {
  let lo = 0, hi = hunks.length
  while (lo < hi) {
    const mid = (lo + hi) >> 1
    if (hunks[mid].endRow < row) lo = mid + 1
    else hi = mid
  }
  return lo
}

/** Indexes sampled at floor(i*count/cap), so marks reach the end of the file. */
export function sampleIndexes(count: number, cap: number): number[] {
  if (count <= cap) return Array.from({ length: count }, (_, i) => i)
  const out: number[] = []
  for (let i = 0; i < cap; i++) out.push(Math.floor((i * count) / cap))
  return out
}

export interface MinimapMark { top: number; height: number; kind: string }
export function hunkMarks(hunks: DiffHunk[], rowItem: Int32Array, itemCount: number, cap = 350): MinimapMark[] {
  if (!itemCount) return []
  return sampleIndexes(hunks.length, cap).map((i) => {
    const h = hunks[i]
    const a = rowItem[h.startRow] ?? -1
    const b = rowItem[h.endRow] ?? a
    const start = Math.max(0, a)
    return { top: (start / itemCount) * 100, height: Math.max(1.2, ((Math.max(start, b) - start + 1) / itemCount) * 100), kind: h.movedId != null ? 'moved' : h.kind }
  })
}

export function ribbonKind(h: DiffHunk) {
  return h.movedId != null ? 'moved' : h.kind
}

export const lineCount = (text: string) => (text ? text.split('\n').length : 0)

/** Highlighting language: by name, else JSON or XML by the text's shape. */
export function guessLanguage(name: string, text: string): string {
  const byName = name ? languageForPath(name) : 'plaintext'
  if (byName !== 'plaintext') return byName
  const t = text.trim()
  if ((t.startsWith('{') && t.endsWith('}')) || (t.startsWith('[') && t.endsWith(']'))) {
    try { JSON.parse(t); return 'json' } catch { /* not JSON */ }
  }
  if (t.startsWith('<') && t.endsWith('>')) return 'xml'
  return 'plaintext'
}

export function showSymbols(text: string): string {
  return text.replace(/ /g, '·').replace(/\t/g, '→   ')
}

// A line longer than this is drawn cut, with a mark saying how much is left out: a browser cannot lay out
// a line of megabytes, while the diff and the inline spans still see it whole.
export const SHOWN_LINE_CHARS = 10000
export function shownPart(text: string, cap = SHOWN_LINE_CHARS): { text: string; hidden: number } {
  if (text.length <= cap) return { text, hidden: 0 }
  let end = Math.max(0, cap)
  const c = text.charCodeAt(end - 1)
  if (end > 0 && c >= 0xd800 && c <= 0xdbff) end--
  return { text: text.slice(0, end), hidden: text.length - end }
}
// The mark after a cut line takes about this many columns.
const CUT_MARK_COLUMNS = 40
const shownColumns = (text: string, tabSize: number) =>
  text.length > SHOWN_LINE_CHARS ? textColumns(shownPart(text).text, tabSize) + CUT_MARK_COLUMNS : textColumns(text, tabSize)

export function resultWidest(result: TextDiffResult | null, tabSize: number): number {
  let w = 0
  // A character is at most max(2, tab size) columns wide, so most lines are passed over by their length.
  const widest = Math.max(2, tabSize)
  for (const r of result?.rows ?? []) {
    if (r.leftText && r.leftText.length * widest > w) w = Math.max(w, shownColumns(r.leftText, tabSize))
    if (r.rightText && r.rightText.length * widest > w) w = Math.max(w, shownColumns(r.rightText, tabSize))
  }
  return w
}

// A sideways wheel turn (or Shift+wheel) moves long lines left or right; null when the wheel is not ours.
export function wheelShift(e: Pick<WheelEvent, 'shiftKey' | 'deltaX' | 'deltaY'>, overflow: number, at: number): number | null {
  if (overflow <= 0) return null
  const dx = e.shiftKey ? e.deltaY : Math.abs(e.deltaX) > Math.abs(e.deltaY) ? e.deltaX : 0
  if (!dx) return null
  return Math.min(overflow, Math.max(0, at + dx))
}
