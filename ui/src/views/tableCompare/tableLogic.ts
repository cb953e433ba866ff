// Everything the table view computes, kept free of Vue so that it can be tested on its own.
import { escapeHtml } from '../../core/escapeHtml'
import type { TableAlignedRow, TableColumnInfo, TableCompareOptions, TableCompareResult, TableRowStatus } from './types'

export const HEADER_HEIGHT = 32
export const DIFF_ROW_HEIGHT = 44
export const ROW_HEIGHT = 26
export const FIXED_WIDTH = 156
export const OVERSCAN_ROWS = 10
export const OVERSCAN_COLS = 2
export const SEARCH_CAP = 10_000

export interface ViewControls {
  delimiter: string
  hasHeader: boolean
  alignByHeader: boolean
  ignoreCase: boolean
  ignoreWhitespace: boolean
  numericTol: string
  keyColumns: number[]
  ignoredColumns: number[]
  leftSheet: string
  rightSheet: string
}

export const DEFAULT_REMEMBERED = {
  delimiter: '', hasHeader: true, alignByHeader: true, ignoreCase: false, ignoreWhitespace: true, numericTol: '', onlyDiffCols: false,
}
export type Remembered = typeof DEFAULT_REMEMBERED

// A stored default counts only when it has the type of the default.
export function readRemembered(stored: Record<string, unknown> | null | undefined): Remembered {
  const out = { ...DEFAULT_REMEMBERED }
  if (!stored) return out
  for (const k of Object.keys(out) as Array<keyof Remembered>) {
    const v = stored[k]
    if (v !== undefined && v !== null && typeof v === typeof out[k]) (out as Record<string, unknown>)[k] = v
  }
  return out
}

// Only a finite number passes; "-1" is sent as -1 and the native compare ignores it.
export function parseTolerance(text: string): number | null {
  const s = text.trim()
  if (!s) return null
  const n = Number(s)
  return Number.isFinite(n) ? n : null
}

export function buildOptions(c: ViewControls): TableCompareOptions {
  return {
    delimiter: c.delimiter ? c.delimiter : null,
    hasHeader: c.hasHeader,
    keyColumns: [...c.keyColumns],
    ignoreCase: c.ignoreCase,
    ignoreWhitespace: c.ignoreWhitespace,
    numericTolerance: parseTolerance(c.numericTol),
    leftSheet: c.leftSheet ? c.leftSheet : null,
    rightSheet: c.rightSheet ? c.rightSheet : null,
    alignByHeader: c.alignByHeader && c.hasHeader,
    ignoredColumns: [...c.ignoredColumns],
  }
}

export function columnList(result: TableCompareResult, keys: number[], ignored: number[]): TableColumnInfo[] {
  if (result.columns.length === result.headers.length) return result.columns
  return result.headers.map((h, i) => ({ name: h, leftIndex: i, rightIndex: i, ignored: ignored.includes(i), isKey: keys.includes(i) }))
}

export function displayName(col: TableColumnInfo, pos: number): string {
  return col.name ? col.name : `#${pos + 1}`
}

export type RowFilter = 'all' | 'diffs' | 'same'

export function filterRows(rows: TableAlignedRow[], filter: RowFilter): TableAlignedRow[] {
  if (filter === 'diffs') return rows.filter((r) => r.status !== 'same')
  if (filter === 'same') return rows.filter((r) => r.status === 'same')
  return rows
}

const collator = typeof Intl !== 'undefined' ? new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' }) : null

function asFiniteNumber(s: string): number | null {
  if (!/^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/.test(s)) return null
  const n = Number(s)
  return Number.isFinite(n) ? n : null
}

export function sortKey(row: TableAlignedRow, pos: number): string {
  const c = row.cells[pos]
  if (!c) return ''
  return c.left ?? c.right ?? ''
}

// Empty keys go last in both directions; numbers by value; text by the locale's order with numbers inside it.
export function compareSortKeys(a: string, b: string, dir: 'asc' | 'desc'): number {
  const x = a.trim()
  const y = b.trim()
  if (!x && !y) return 0
  if (!x) return 1
  if (!y) return -1
  const nx = asFiniteNumber(x)
  const ny = asFiniteNumber(y)
  let r: number
  if (nx !== null && ny !== null) r = nx < ny ? -1 : nx > ny ? 1 : 0
  else r = collator ? collator.compare(x, y) : x < y ? -1 : x > y ? 1 : 0
  return dir === 'desc' ? -r : r
}

export function sortRows(rows: TableAlignedRow[], pos: number | null, dir: 'asc' | 'desc'): TableAlignedRow[] {
  if (pos === null) return rows
  return [...rows].sort((a, b) => compareSortKeys(sortKey(a, pos), sortKey(b, pos), dir) || a.rowIndex - b.rowIndex)
}

// Next state of a click on a column name: asc, then desc, then the result's order.
export function nextSort(cur: { col: number | null; dir: 'asc' | 'desc' }, pos: number): { col: number | null; dir: 'asc' | 'desc' } {
  if (cur.col !== pos) return { col: pos, dir: 'asc' }
  if (cur.dir === 'asc') return { col: pos, dir: 'desc' }
  return { col: null, dir: 'asc' }
}

export function columnsWithDifferences(result: TableCompareResult): Set<number> {
  const out = new Set<number>()
  for (const r of result.rows) {
    if (r.status === 'same') continue
    r.cells.forEach((c, i) => {
      if (r.status === 'diff' ? !c.equal : true) out.add(i)
    })
  }
  return out
}

export function visibleColumnPositions(result: TableCompareResult, cols: TableColumnInfo[], onlyDiffCols: boolean, keys: number[]): number[] {
  const all = cols.map((_, i) => i)
  if (!onlyDiffCols) return all
  const diff = columnsWithDifferences(result)
  return all.filter((i) => diff.has(i) || keys.includes(i))
}

export function textWidth(s: string): number {
  let w = 0
  let n = 0
  for (const ch of s) {
    if (n++ >= 80) break
    w += (ch.codePointAt(0) ?? 0) > 11904 ? 13 : 7.2
  }
  return w
}

export function estimateWidths(result: TableCompareResult, cols: TableColumnInfo[]): number[] {
  const rows = result.rows.slice(0, 300)
  return cols.map((col, i) => {
    let w = textWidth(displayName(col, i)) + 56
    for (const r of rows) {
      const c = r.cells[i]
      if (!c) continue
      w = Math.max(w, textWidth(c.left ?? '') + 22, textWidth(c.right ?? '') + 22)
    }
    return Math.min(360, Math.max(72, Math.round(w)))
  })
}

export function rowHeight(status: TableRowStatus): number {
  return status === 'diff' ? DIFF_ROW_HEIGHT : ROW_HEIGHT
}

// Running sums: offsets[i] is where item i starts; offsets[n] the total.
export function runningOffsets(sizes: number[]): number[] {
  const out = new Array<number>(sizes.length + 1)
  out[0] = 0
  for (let i = 0; i < sizes.length; i++) out[i + 1] = out[i] + sizes[i]
  return out
}

// The item covering `pos`: the last i with offsets[i] <= pos.
export function indexAt(offsets: number[], pos: number): number {
  let lo = 0
  let hi = offsets.length - 2
  if (hi < 0) return 0
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1
    if (offsets[mid] <= pos) lo = mid
    else hi = mid - 1
  }
  return lo
}

export function visibleRange(offsets: number[], scroll: number, viewport: number, overscan: number): [number, number] {
  const n = offsets.length - 1
  if (n <= 0) return [0, 0]
  const first = Math.max(0, indexAt(offsets, scroll) - overscan)
  const last = Math.min(n, indexAt(offsets, scroll + viewport) + 1 + overscan)
  return [first, last]
}

export interface NavResult { index: number | null; wrapped: boolean; none: boolean }

export function nextDiffRow(rows: TableAlignedRow[], active: number | null, forward: boolean): NavResult {
  const cands: number[] = []
  rows.forEach((r, i) => { if (r.status !== 'same') cands.push(i) })
  if (!cands.length) return { index: null, wrapped: false, none: true }
  if (forward) {
    const after = active === null ? undefined : cands.find((i) => i > active)
    if (active === null) return { index: cands[0], wrapped: false, none: false }
    if (after !== undefined) return { index: after, wrapped: false, none: false }
    return { index: cands[0], wrapped: cands.length > 1, none: false }
  }
  if (active === null) return { index: cands[cands.length - 1], wrapped: false, none: false }
  const before = [...cands].reverse().find((i) => i < active)
  if (before !== undefined) return { index: before, wrapped: false, none: false }
  return { index: cands[cands.length - 1], wrapped: cands.length > 1, none: false }
}

// Scroll that puts a row one third of the way down when it is not fully visible; null when it is.
export function scrollForRow(offsets: number[], index: number, scroll: number, gridHeight: number): number | null {
  const visible = Math.max(100, gridHeight - HEADER_HEIGHT)
  const top = offsets[index]
  const bottom = offsets[index + 1]
  if (top >= scroll && bottom <= scroll + visible) return null
  return Math.max(0, top - Math.floor(visible / 3))
}

export function scrollForColumn(offsets: number[], index: number, scroll: number, gridWidth: number): number | null {
  const visible = Math.max(160, gridWidth - FIXED_WIDTH)
  const left = offsets[index]
  const right = offsets[index + 1]
  if (left >= scroll && right <= scroll + visible) return null
  return Math.max(0, left - Math.floor(visible / 4))
}

// ---- pending edits and the effective cell ----

export type EditMap = Map<string, string>

export function editKey(rowNo: number | null, index: number | null): string | null {
  if (rowNo === null || rowNo === undefined || index === null || index === undefined) return null
  return `${rowNo}:${index}`
}

export function isEditablePath(path: string): boolean {
  const p = path.trim()
  if (!p || p.includes('!/') || p.startsWith('git::')) return false
  const dot = p.lastIndexOf('.')
  const ext = dot >= 0 ? p.slice(dot + 1).toLowerCase() : ''
  return !['xlsx', 'xls', 'xlsm', 'xlsb', 'ods', 'json'].includes(ext)
}

export interface CellOptions { ignoreCase: boolean; ignoreWhitespace: boolean; numericTol: string }

export interface EffectiveCell { left: string; right: string; equal: boolean; edited: boolean }

export function effectiveCell(row: TableAlignedRow, col: TableColumnInfo, pos: number, left: EditMap, right: EditMap,
  opts: CellOptions): EffectiveCell {
  const c = row.cells[pos] ?? { left: null, right: null, equal: false }
  const lk = editKey(row.leftRowNo, col.leftIndex)
  const rk = editKey(row.rightRowNo, col.rightIndex)
  const le = lk !== null ? left.get(lk) : undefined
  const re = rk !== null ? right.get(rk) : undefined
  const l = le ?? c.left ?? ''
  const r = re ?? c.right ?? ''
  const edited = le !== undefined || re !== undefined
  let equal = c.equal
  if (edited && row.status !== 'leftOnly' && row.status !== 'rightOnly') {
    if (col.ignored) equal = true
    else equal = cellsEqual(l, r, opts)
  }
  return { left: l, right: r, equal, edited }
}

function normalise(s: string, o: CellOptions): string {
  let t = o.ignoreWhitespace ? s.trim() : s
  if (o.ignoreCase) t = t.toLowerCase()
  return t
}

export function cellsEqual(l: string, r: string, o: CellOptions): boolean {
  if (normalise(l, o) === normalise(r, o)) return true
  if (!o.numericTol.trim()) return false
  const tol = Number(o.numericTol.trim())
  if (!Number.isFinite(tol) || tol < 0) return false
  const a = l.trim()
  const b = r.trim()
  if (!a || !b) return false
  const x = Number(a)
  const y = Number(b)
  return Number.isFinite(x) && Number.isFinite(y) && Math.abs(x - y) <= tol
}

// Sets the target side's entry, or removes it when the text is the result's own.
export function setEdit(map: EditMap, key: string, text: string, resultText: string | null): void {
  if (text === (resultText ?? '')) map.delete(key)
  else map.set(key, text)
}

export function editsOf(map: EditMap): Array<{ rowNo: number; column: number; value: string }> {
  return [...map.entries()].map(([k, v]) => {
    const [r, c] = k.split(':')
    return { rowNo: Number(r), column: Number(c), value: v }
  })
}

// Copies every differing, not ignored cell of a diff row towards `toRight`'s side; returns the count.
export function copyRow(row: TableAlignedRow, cols: TableColumnInfo[], left: EditMap, right: EditMap, toRight: boolean,
  opts: CellOptions): number {
  if (row.status !== 'diff') return 0
  let n = 0
  cols.forEach((col, pos) => {
    if (col.ignored) return
    const eff = effectiveCell(row, col, pos, left, right, opts)
    if (eff.equal) return
    const key = toRight ? editKey(row.rightRowNo, col.rightIndex) : editKey(row.leftRowNo, col.leftIndex)
    if (key === null) return
    const c = row.cells[pos]
    if (toRight) setEdit(right, key, eff.left, c?.right ?? null)
    else setEdit(left, key, eff.right, c?.left ?? null)
    n++
  })
  return n
}

// ---- search ----

export interface SearchHit { row: number; col: number }

export function findHits(rows: TableAlignedRow[], cols: TableColumnInfo[], visible: number[], text: string,
  left: EditMap, right: EditMap): { hits: SearchHit[]; capped: boolean } {
  const needle = text.trim().toLowerCase()
  const hits: SearchHit[] = []
  if (!needle) return { hits, capped: false }
  for (let ri = 0; ri < rows.length; ri++) {
    const row = rows[ri]
    for (const pos of visible) {
      const col = cols[pos]
      const c = row.cells[pos]
      if (!c || !col) continue
      const lk = editKey(row.leftRowNo, col.leftIndex)
      const l = (lk !== null ? left.get(lk) : undefined) ?? c.left ?? ''
      const rk = editKey(row.rightRowNo, col.rightIndex)
      const r = (rk !== null ? right.get(rk) : undefined) ?? c.right ?? ''
      const hit = (row.status !== 'rightOnly' && l.toLowerCase().includes(needle))
        || (row.status !== 'leftOnly' && r.toLowerCase().includes(needle))
      if (!hit) continue
      hits.push({ row: ri, col: pos })
      if (hits.length >= SEARCH_CAP) return { hits, capped: true }
    }
  }
  return { hits, capped: false }
}

export function searchCounter(text: string, pending: boolean, current: number, total: number, capped: boolean): string {
  if (!text.trim()) return ''
  if (pending) return '…'
  if (!total) return '0/0'
  return `${current + 1}/${total}${capped ? '+' : ''}`
}

// ---- exports ----

const WHITE = /^[\s\u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]+|[\s\u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]+$/g

function readsAsNumber(s: string): boolean {
  return /^[+-]?((\d+\.?\d*|\.\d+)([eE][+-]?\d+)?|inf|infinity|nan)$/i.test(s)
}

// The same rules as the native report's CSV fields: a formula guard, then quoting.
export function escapeCsvField(value: string): string {
  if (!value) return ''
  let text = value
  const trimmed = value.replace(WHITE, '')
  const first = trimmed.charAt(0)
  const candidate = value[0] === '\t' || value[0] === '\r' || (trimmed.length > 0 && '=+-@'.includes(first))
  if (candidate && !readsAsNumber(trimmed)) text = "'" + text
  if (!/[\t\n\r",;]/.test(text)) return text
  return '"' + text.replace(/"/g, '""') + '"'
}

export function buildCsv(rows: TableAlignedRow[], cols: TableColumnInfo[], visible: number[], left: EditMap,
  right: EditMap): string {
  const header = ['Status', 'LeftRow', 'RightRow', 'Key']
  for (const pos of visible) {
    const name = displayName(cols[pos], pos)
    header.push(`${name} (L)`, `${name} (R)`)
  }
  const lines = [header.map(escapeCsvField).join(',')]
  for (const row of rows) {
    const f = [row.status, row.leftRowNo === null ? '' : String(row.leftRowNo), row.rightRowNo === null ? '' : String(row.rightRowNo), row.keyLabel ?? '']
    for (const pos of visible) {
      const col = cols[pos]
      const c = row.cells[pos] ?? { left: null, right: null, equal: false }
      const lk = editKey(row.leftRowNo, col.leftIndex)
      const rk = editKey(row.rightRowNo, col.rightIndex)
      const l = (lk !== null ? left.get(lk) : undefined) ?? c.left ?? ''
      const r = (rk !== null ? right.get(rk) : undefined) ?? c.right ?? ''
      f.push(row.status === 'rightOnly' ? '' : l, row.status === 'leftOnly' ? '' : r)
    }
    lines.push(f.map(escapeCsvField).join(','))
  }
  return '\ufeff' + lines.join('\n')
}

const esc = (s: string): string => escapeHtml(s)

export interface FallbackTexts {
  lang: string; title: string; status: string; total: string; same: string; diff: string; cells: string; leftOnly: string; rightOnly: string
}

// The page the view writes itself when the native report command fails.
export function fallbackHtml(result: TableCompareResult, leftLabel: string, rightLabel: string, onlyDiffs: boolean,
  tx: FallbackTexts): string {
  const s = result.stats
  const css = "body{font-family:-apple-system,'Segoe UI','Microsoft YaHei',sans-serif;margin:24px;color:#1f2328;background:#fff}"
    + 'h1{font-size:18px;margin:0 0 6px}.paths{font-family:Consolas,monospace;font-size:12px;color:#57606a;margin-bottom:12px}'
    + '.stats span{display:inline-block;margin:0 8px 8px 0;padding:3px 10px;border-radius:12px;background:#f6f8fa;font-size:12px}'
    + 'table{border-collapse:collapse;font-size:12px;width:100%}th,td{border:1px solid #d0d7de;padding:4px 8px;text-align:left;vertical-align:top}'
    + 'th{background:#f6f8fa;position:sticky;top:0}th.ign{color:#8c959f;text-decoration:line-through}th.key{color:#0969da}'
    + 'tr.leftOnly{background:#fbefff}tr.rightOnly{background:#ddf4ff}td.c{background:#ffebe9}'
    + 'td.n{font-family:Consolas,monospace;color:#57606a;text-align:right}del{color:#cf222e;display:block}'
    + 'ins{color:#1a7f37;text-decoration:none;font-weight:600;display:block}'
    + '@media (prefers-color-scheme: dark){body{color:#dfe1e5;background:#1e1f22}.paths,td.n{color:#9da3ae}'
    + '.stats span,th{background:#2b2d30}th,td{border-color:#393c43}th.key{color:#6aa6ff}'
    + 'tr.leftOnly{background:rgba(168,85,247,.14)}tr.rightOnly{background:rgba(76,141,255,.14)}td.c{background:rgba(235,87,87,.16)}'
    + 'del{color:#f28b82}ins{color:#57c997}}'
  const marks: Record<TableRowStatus, string> = { same: '=', diff: '\u2260', leftOnly: 'L', rightOnly: 'R' }
  let out = `<!DOCTYPE html><html lang="${esc(tx.lang)}"><head><meta charset="utf-8"><title>${esc(tx.title)}</title><style>${css}</style></head><body>`
  out += `<h1>${esc(tx.title)}</h1><div class="paths">L: ${esc(leftLabel)}<br>R: ${esc(rightLabel)}</div>`
  out += `<div class="stats"><span>${esc(tx.total)}: ${s.totalRows}</span><span>${esc(tx.same)}: ${s.sameRows}</span>`
  out += `<span>${esc(tx.diff)}: ${s.diffRows} (${s.diffCells} ${esc(tx.cells)})</span><span>${esc(tx.leftOnly)}: ${s.leftOnlyRows}</span>`
  out += `<span>${esc(tx.rightOnly)}: ${s.rightOnlyRows}</span></div>`
  out += `<table><thead><tr><th>${esc(tx.status)}</th><th>L#</th><th>R#</th>`
  result.headers.forEach((h, i) => {
    const c = result.columns[i]
    const cls = c?.ignored ? ' class="ign"' : c?.isKey ? ' class="key"' : ''
    out += `<th${cls}>${esc(h)}</th>`
  })
  out += '</tr></thead><tbody>'
  for (const row of result.rows) {
    if (onlyDiffs && row.status === 'same') continue
    out += `<tr class="${row.status}"><td>${marks[row.status]}</td><td class="n">${row.leftRowNo ?? ''}</td><td class="n">${row.rightRowNo ?? ''}</td>`
    for (const c of row.cells) {
      if (row.status === 'diff' && !c.equal) out += `<td class="c"><del>${esc(c.left ?? '')}</del><ins>${esc(c.right ?? '')}</ins></td>`
      else out += `<td>${esc((row.status === 'rightOnly' ? c.right : c.left) ?? '')}</td>`
    }
    out += '</tr>'
  }
  return out + '</tbody></table></body></html>'
}

export function dropOutOfRange(list: number[], count: number): number[] {
  return list.filter((p) => p < count)
}

export function moveKey(keys: number[], idx: number, delta: -1 | 1): number[] {
  const j = idx + delta
  if (idx < 0 || idx >= keys.length || j < 0 || j >= keys.length) return keys
  const out = [...keys]
  ;[out[idx], out[j]] = [out[j], out[idx]]
  return out
}

export function toggle(list: number[], pos: number): number[] {
  return list.includes(pos) ? list.filter((p) => p !== pos) : [...list, pos]
}
