// Table reading, cell-by-cell compare, the table HTML report and cell saves of the in-page engine.
import { documentLanguage, pickLocaleText, translate } from '../i18n'
import { SIZE_LIMIT, readRawBytesWeb, readTextFileWeb, saveTextFileWeb, statPathWeb } from './fileStore'
import { diffSequences } from './sequenceDiff'
import { escapeHtmlText } from './textDiff'
import { isWorkbookPath, readWorkbook } from './zipReader'
import type {
  TableAlignedRow, TableCellDiff, TableColumnInfo, TableCompareOptions as FullTableCompareOptions, TableCompareResult,
} from '../core/wire/tableCompare'

// A caller may send any subset; a missing field takes the native default.
export type TableCompareOptions = Partial<FullTableCompareOptions>

export const ALIGN_MAX_ROWS = 20_000

export interface ParsedTable {
  headers: string[]
  rows: string[][]
  sheets: string[]
  activeSheet: string | null
}

function delimiterOf(option: string | null | undefined, text: string): string {
  if (option === '\\t' || option === 'tab') return '\t'
  if (option) return option
  const first = text.split('\n', 1)[0]
  return first.includes('\t') ? '\t' : ','
}

export function parseDelimitedRows(text: string, delimiter: string): string[][] {
  const rows: string[][] = []
  let row: string[] = []
  let field = ''
  let quoted = false
  let fieldStart = true
  let any = false
  for (let i = 0; i < text.length; i++) {
    const c = text[i]
    any = true
    if (quoted) {
      if (c === '"') {
        if (text[i + 1] === '"') {
          field += '"'
          i++
        } else quoted = false
      } else field += c
      continue
    }
    if (c === '"' && fieldStart) {
      quoted = true
      fieldStart = false
    } else if (c === delimiter) {
      row.push(field)
      field = ''
      fieldStart = true
    } else if (c === '\n') {
      row.push(field)
      rows.push(row)
      row = []
      field = ''
      fieldStart = true
      any = false
    } else if (c !== '\r') {
      field += c
      fieldStart = false
    }
  }
  if (any) {
    row.push(field)
    rows.push(row)
  }
  return rows.filter((r) => !(r.length === 1 && r[0] === ''))
}

function splitHeader(rows: string[][], hasHeader: boolean): { headers: string[]; rows: string[][] } {
  if (hasHeader) return { headers: rows[0] ?? [], rows: rows.slice(1) }
  const n = rows.reduce((m, r) => Math.max(m, r.length), 0)
  return { headers: Array.from({ length: n }, (_, i) => `Col ${i + 1}`), rows }
}

export function parseDelimitedTable(text: string, delimiter: string | null | undefined, hasHeader: boolean): ParsedTable {
  return { ...splitHeader(parseDelimitedRows(text, delimiterOf(delimiter, text)), hasHeader), sheets: [], activeSheet: null }
}

export function parseJsonTable(text: string): ParsedTable {
  const t = text.trim()
  const v = t ? JSON.parse(t) : []
  const list: Record<string, unknown>[] = Array.isArray(v)
    ? v.filter((x) => x && typeof x === 'object' && !Array.isArray(x))
    : v && typeof v === 'object' ? [v] : []
  const headers: string[] = []
  const seen = new Set<string>()
  for (const o of list) for (const k of Object.keys(o)) if (!seen.has(k)) seen.add(k), headers.push(k)
  const cell = (x: unknown) => (x === undefined || x === null ? '' : typeof x === 'object' ? JSON.stringify(x) : String(x))
  return { headers, rows: list.map((o) => headers.map((h) => cell(o[h]))), sheets: [], activeSheet: null }
}

async function readTable(path: string, o: TableCompareOptions, sheet: string | null | undefined): Promise<ParsedTable> {
  if (isWorkbookPath(path)) {
    const st = await statPathWeb(path)
    if (st && st.size > SIZE_LIMIT) {
      const mb = `${(st.size / 1048576).toFixed(1)} MB`
      throw new Error(`文件过大（${mb}），超出文本/表格/图片对比上限 64 MB，请改用十六进制对比 / File too large (${mb}) — exceeds the 64 MB limit for text/table/image compare; please use Hex Compare`)
    }
    const wb = await readWorkbook(await readRawBytesWeb(path), sheet ?? null)
    return { ...splitHeader(wb.rows, o.hasHeader ?? true), sheets: wb.sheetNames, activeSheet: wb.activeSheet }
  }
  const doc = await readTextFileWeb(path)
  return path.toLowerCase().endsWith('.json') ? parseJsonTable(doc.content) : parseDelimitedTable(doc.content, o.delimiter, o.hasHeader ?? true)
}

const isNumber = (s: string) => s.trim() !== '' && Number.isFinite(Number(s.trim()))

export function compareTables(left: ParsedTable, right: ParsedTable, options?: TableCompareOptions | null): TableCompareResult {
  const o = options ?? {}
  const hasHeader = o.hasHeader ?? true
  const byHeader = !!o.alignByHeader && hasHeader
  const norm = (s: string) => {
    let t = o.ignoreWhitespace ? s.trim() : s
    if (o.ignoreCase) t = t.toLowerCase()
    return t
  }
  const columns: TableColumnInfo[] = []
  if (byHeader) {
    const key = (h: string) => (o.ignoreCase ? h.trim().toLowerCase() : h.trim())
    const first = new Map<string, number>()
    right.headers.forEach((h, i) => first.has(key(h)) || first.set(key(h), i))
    const taken = new Set<number>()
    left.headers.forEach((h, i) => {
      const r = first.get(key(h))
      const ri = r !== undefined && !taken.has(r) ? r : null
      if (ri !== null) taken.add(ri)
      columns.push({ name: h || `Col ${columns.length + 1}`, leftIndex: i, rightIndex: ri, ignored: false, isKey: false })
    })
    right.headers.forEach((h, i) => {
      if (!taken.has(i)) columns.push({ name: h || `Col ${columns.length + 1}`, leftIndex: null, rightIndex: i, ignored: false, isKey: false })
    })
  } else {
    const n = Math.max(left.headers.length, right.headers.length, ...left.rows.map((r) => r.length), ...right.rows.map((r) => r.length), 0)
    for (let k = 0; k < n; k++) columns.push({ name: left.headers[k] || right.headers[k] || `Col ${k + 1}`, leftIndex: k, rightIndex: k, ignored: false, isKey: false })
  }
  const ignored = new Set(o.ignoredColumns ?? [])
  const keys = (o.keyColumns ?? []).filter((k) => k >= 0 && k < columns.length)
  columns.forEach((c, i) => {
    c.ignored = ignored.has(i)
    c.isKey = keys.includes(i)
  })
  const cellOf = (row: string[], idx: number | null) => (idx === null ? '' : row[idx] ?? '')
  const equal = (c: TableColumnInfo, a: string, b: string) => {
    if (c.ignored) return true
    const x = o.ignoreWhitespace ? a.trim() : a, y = o.ignoreWhitespace ? b.trim() : b
    if (typeof o.numericTolerance === 'number' && isNumber(x) && isNumber(y)) return Math.abs(Number(x) - Number(y)) <= o.numericTolerance
    return o.ignoreCase ? x.toLowerCase() === y.toLowerCase() : x === y
  }
  // The header row is compared like a row of its own; a missing header cell reads as empty.
  let diffHeaders = 0
  for (const c of columns) {
    c.leftHeader = hasHeader && c.leftIndex !== null && c.leftIndex < left.headers.length ? left.headers[c.leftIndex] : null
    c.rightHeader = hasHeader && c.rightIndex !== null && c.rightIndex < right.headers.length ? right.headers[c.rightIndex] : null
    c.headerEqual = !hasHeader || equal(c, c.leftHeader ?? '', c.rightHeader ?? '')
    if (!c.headerEqual) diffHeaders++
  }
  type Pair = [number | null, number | null, string | null]
  const pairs: Pair[] = []
  if (keys.length) {
    const keyOf = (row: string[], side: 'l' | 'r') => keys.map((k) => norm(cellOf(row, side === 'l' ? columns[k].leftIndex : columns[k].rightIndex))).join(' | ')
    const order: string[] = []
    const groups = new Map<string, [number[], number[]]>()
    const put = (k: string, side: 0 | 1, i: number) => {
      let g = groups.get(k)
      if (!g) groups.set(k, (g = [[], []])), order.push(k)
      g[side].push(i)
    }
    left.rows.forEach((r, i) => put(keyOf(r, 'l'), 0, i))
    right.rows.forEach((r, i) => put(keyOf(r, 'r'), 1, i))
    for (const k of order) {
      const [ls, rs] = groups.get(k)!
      for (let i = 0; i < Math.max(ls.length, rs.length); i++) pairs.push([ls[i] ?? null, rs[i] ?? null, k])
    }
  } else if (left.rows.length + right.rows.length <= ALIGN_MAX_ROWS) {
    const sig = (row: string[], side: 'l' | 'r') =>
      columns.filter((c) => !c.ignored).map((c) => norm(cellOf(row, side === 'l' ? c.leftIndex : c.rightIndex))).join('\u001f')
    const ops = diffSequences(left.rows.map((r) => sig(r, 'l')), right.rows.map((r) => sig(r, 'r'))).ops
    for (const op of ops) {
      const p = op.a1 - op.a0, q = op.b1 - op.b0
      if (op.type === 'equal') for (let i = 0; i < p; i++) pairs.push([op.a0 + i, op.b0 + i, null])
      else {
        const m = op.type === 'replace' ? Math.min(p, q) : 0
        for (let i = 0; i < m; i++) pairs.push([op.a0 + i, op.b0 + i, null])
        for (let i = m; i < p; i++) pairs.push([op.a0 + i, null, null])
        for (let i = m; i < q; i++) pairs.push([null, op.b0 + i, null])
      }
    }
  } else {
    for (let i = 0; i < Math.max(left.rows.length, right.rows.length); i++) pairs.push([i < left.rows.length ? i : null, i < right.rows.length ? i : null, null])
  }
  const stats = { totalRows: 0, sameRows: 0, diffRows: 0, leftOnlyRows: 0, rightOnlyRows: 0, diffCells: 0, diffHeaders }
  const rows: TableAlignedRow[] = pairs.map(([li, ri, key], rowIndex) => {
    const l = li === null ? null : left.rows[li], r = ri === null ? null : right.rows[ri]
    let status: TableAlignedRow['status']
    const cells = columns.map((c): TableCellDiff => {
      const a = l ? cellOf(l, c.leftIndex) : null, b = r ? cellOf(r, c.rightIndex) : null
      const eq = a !== null && b !== null ? equal(c, a, b) : c.ignored
      return { left: a, right: b, equal: eq }
    })
    if (l && r) {
      const n = cells.filter((c) => !c.equal).length
      status = n ? 'diff' : 'same'
      stats.diffCells += n
    } else status = l ? 'leftOnly' : 'rightOnly'
    stats.totalRows++
    stats[status === 'same' ? 'sameRows' : status === 'diff' ? 'diffRows' : status === 'leftOnly' ? 'leftOnlyRows' : 'rightOnlyRows']++
    return { rowIndex, leftRowNo: li === null ? null : li + 1, rightRowNo: ri === null ? null : ri + 1, status, keyLabel: key, cells }
  })
  return {
    headers: columns.map((c) => c.name), columns, alignedByHeader: byHeader, leftSheets: left.sheets, rightSheets: right.sheets,
    activeLeftSheet: left.activeSheet, activeRightSheet: right.activeSheet, rows, stats,
  }
}

export async function compareTableFilesWeb(leftPath: string, rightPath: string, options?: TableCompareOptions | null): Promise<TableCompareResult> {
  const o = options ?? {}
  const [l, r] = await Promise.all([readTable(leftPath, o, o.leftSheet), readTable(rightPath, o, o.rightSheet)])
  return compareTables(l, r, o)
}

export async function compareTableTextsWeb(leftText: string, rightText: string, isJson: boolean, options?: TableCompareOptions | null): Promise<TableCompareResult> {
  const o = options ?? {}
  const parse = (t: string) => (isJson ? parseJsonTable(t) : parseDelimitedTable(t, o.delimiter, o.hasHeader ?? true))
  return compareTables(parse(leftText), parse(rightText), o)
}

export interface CellEdit {
  rowNo: number
  column: number
  value: string
}

export async function saveTableCellEditsWeb(path: string, delimiter: string | null | undefined, hasHeader: boolean, edits: CellEdit[]): Promise<number> {
  if (!edits?.length) return 0
  if (/\.(xlsx|xls|ods|json)$/i.test(path)) throw new Error('仅支持直接写回 CSV / TSV 表格文件 / Direct cell save is supported for CSV / TSV files')
  const doc = await readTextFileWeb(path)
  const delim = delimiterOf(delimiter, doc.content)
  const rows = parseDelimitedRows(doc.content, delim)
  let applied = 0
  for (const e of edits) {
    const at = (hasHeader ? 1 : 0) + Math.max(0, Math.floor(e.rowNo) - 1)
    if (at >= rows.length || e.column < 0) continue
    const row = rows[at]
    while (row.length <= e.column) row.push('')
    row[e.column] = String(e.value ?? '')
    applied++
  }
  const field = (f: string) => (f.includes('"') || f.includes(delim) || /[\r\n]/.test(f) ? `"${f.replace(/"/g, '""')}"` : f)
  const text = rows.map((r) => r.map(field).join(delim)).join('\n')
  await saveTextFileWeb(path, text, doc.encoding || 'UTF-8', doc.lineEnding || 'LF', doc.hasBom)
  return applied
}

export function exportTableDiffHtmlWeb(result: TableCompareResult, leftLabel: string, rightLabel: string, onlyDiffs: boolean): string {
  const zh = documentLanguage().toLowerCase().startsWith('zh')
  const labels = zh ? ['总行数：', '相同：', '差异行：', '仅左侧：', '仅右侧：', '差异单元格：'] : ['Total Rows: ', 'Same: ', 'Diff Rows: ', 'Left Only: ', 'Right Only: ', 'Diff Cells: ']
  const s = result.stats
  const values = [s.totalRows, s.sameRows, s.diffRows, s.leftOnlyRows, s.rightOnlyRows, s.diffCells]
  const status = { same: ['相同', 'Same'], diff: ['差异', 'Diff'], leftOnly: ['仅左侧', 'Left Only'], rightOnly: ['仅右侧', 'Right Only'] } as const
  const e = escapeHtmlText
  const body = result.rows.filter((r) => !onlyDiffs || r.status !== 'same').map((r) => {
    const cells = r.cells.map((c) => (c.equal ? `<td>${e(c.left ?? c.right ?? '')}</td>` : `<td class="d">${e(c.left ?? '')} ⇒ ${e(c.right ?? '')}</td>`)).join('')
    const cls = r.status === 'leftOnly' ? ' class="lo"' : r.status === 'rightOnly' ? ' class="ro"' : ''
    return `<tr${cls}><td>${e(pickLocaleText(status[r.status][0], status[r.status][1]))}</td><td>${r.leftRowNo ?? ''}</td><td>${r.rightRowNo ?? ''}</td>${cells}</tr>`
  })
  const style = `body{background:#f7f9fc;font-family:sans-serif}table{border-collapse:collapse}td,th{border:1px solid #d0d7de;padding:2px 6px}
td.d,th.d{background:#ffeff1;color:#cf222e}tr.lo{background:#fff8e6}tr.ro{background:#eafaf1}
@media (prefers-color-scheme:dark){body{background:#0f172a;color:#e2e8f0}td.d,th.d{background:rgba(239,68,68,.22);color:#fca5a5}tr.lo{background:rgba(245,158,11,.14)}tr.ro{background:rgba(16,185,129,.14)}}`
  return `<!DOCTYPE html>\n<html lang="${e(documentLanguage())}"><head><meta charset="utf-8"><title>${e(translate('reportTableTitle'))}</title><style>${style}</style></head><body>` +
    `<h2>${e(translate('reportTableHeading'))}: ${e(leftLabel)} ⇄ ${e(rightLabel)}</h2><p>${labels.map((l, i) => `${e(l)}<b>${values[i]}</b>`).join(' &nbsp; ')}</p>` +
    `<table><thead><tr><th>${e(translate('reportColStatus'))}</th><th>${e(translate('reportColLeftRow'))}</th><th>${e(translate('reportColRightRow'))}</th>` +
    `${result.headers.map((h, i) => {
      // A header that differs shows both names, as a changed cell shows both texts.
      const c = result.columns[i]
      return c?.headerEqual === false ? `<th class="d">${e(c.leftHeader ?? '')} ⇒ ${e(c.rightHeader ?? '')}</th>` : `<th>${e(h)}</th>`
    }).join('')}</tr></thead><tbody>${body.join('\n')}</tbody></table></body></html>\n`
}
