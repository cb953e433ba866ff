import { describe, expect, it } from 'vitest'
import * as T from '../src/views/tableCompare/tableLogic'
import type { TableAlignedRow, TableCompareResult } from '../src/views/tableCompare/types'

function row(i: number, status: TableAlignedRow['status'], cells: Array<[string | null, string | null, boolean]>, l: number | null = i + 1, r: number | null = i + 1): TableAlignedRow {
  return { rowIndex: i, leftRowNo: l, rightRowNo: r, status, keyLabel: null, cells: cells.map(([a, b, e]) => ({ left: a, right: b, equal: e })) }
}
function result(rows: TableAlignedRow[], headers = ['a', 'b']): TableCompareResult {
  return {
    headers, columns: headers.map((h, i) => ({ name: h, leftIndex: i, rightIndex: i, ignored: false, isKey: false })),
    alignedByHeader: false, leftSheets: [], rightSheets: [], activeLeftSheet: null, activeRightSheet: null, rows,
    stats: { totalRows: rows.length, sameRows: 0, diffRows: 0, leftOnlyRows: 0, rightOnlyRows: 0, diffCells: 0 },
  }
}
const opts: T.CellOptions = { ignoreCase: false, ignoreWhitespace: true, numericTol: '' }

describe('options sent to the compare', () => {
  const base: T.ViewControls = { delimiter: '', hasHeader: true, alignByHeader: true, ignoreCase: false, ignoreWhitespace: true, numericTol: '', keyColumns: [0], ignoredColumns: [], leftSheet: '', rightSheet: '' }
  it('reads the tolerance and the delimiter as the native side expects', () => {
    expect(T.buildOptions({ ...base, numericTol: 'abc' }).numericTolerance).toBeNull()
    expect(T.buildOptions({ ...base, numericTol: '0.5' }).numericTolerance).toBe(0.5)
    expect(T.buildOptions({ ...base, numericTol: '-1' }).numericTolerance).toBe(-1)
    expect(T.buildOptions({ ...base, delimiter: '\\t' }).delimiter).toBe('\\t')
    expect(T.buildOptions(base).delimiter).toBeNull()
    expect(T.buildOptions({ ...base, hasHeader: false }).alignByHeader).toBe(false)
  })
  it('takes remembered options only with the right type', () => {
    const r = T.readRemembered({ hasHeader: 'yes', ignoreCase: true, numericTol: 3 })
    expect(r.hasHeader).toBe(true)
    expect(r.ignoreCase).toBe(true)
    expect(r.numericTol).toBe('')
    expect(r.alignByHeader).toBe(true)
  })
})

describe('rows on screen', () => {
  it('sorts numbers by value with empty keys last both ways', () => {
    const rows = [row(0, 'same', [['10', '10', true]]), row(1, 'same', [['', '', true]]), row(2, 'same', [['2', '2', true]]), row(3, 'same', [['abc', 'abc', true]])]
    expect(T.sortRows(rows, 0, 'asc').map((r) => r.rowIndex)).toEqual([2, 0, 3, 1])
    expect(T.sortRows(rows, 0, 'desc').map((r) => r.rowIndex)).toEqual([3, 0, 2, 1])
    expect(T.nextSort({ col: 0, dir: 'asc' }, 0)).toEqual({ col: 0, dir: 'desc' })
    expect(T.nextSort({ col: 0, dir: 'desc' }, 0)).toEqual({ col: null, dir: 'asc' })
    expect(T.nextSort({ col: 0, dir: 'desc' }, 1)).toEqual({ col: 1, dir: 'asc' })
  })
  it('shows only key columns with "Diff columns only" when nothing differs', () => {
    const res = result([row(0, 'same', [['1', '1', true], ['x', 'x', true]])])
    expect(T.visibleColumnPositions(res, res.columns, true, [0])).toEqual([0])
    const res2 = result([row(0, 'diff', [['1', '1', true], ['x', 'y', false]])])
    expect(T.visibleColumnPositions(res2, res2.columns, true, [])).toEqual([1])
  })
  it('wraps difference navigation only with more than one candidate', () => {
    const rows = [row(0, 'diff', []), row(1, 'same', []), row(2, 'leftOnly', [])]
    expect(T.nextDiffRow(rows, 2, true)).toEqual({ index: 0, wrapped: true, none: false })
    expect(T.nextDiffRow(rows, 0, false)).toEqual({ index: 2, wrapped: true, none: false })
    expect(T.nextDiffRow([row(0, 'diff', [])], 0, true)).toEqual({ index: 0, wrapped: false, none: false })
    expect(T.nextDiffRow([row(0, 'same', [])], null, true).none).toBe(true)
  })
  it('finds the rendered range by binary search over running heights', () => {
    const off = T.runningOffsets([26, 44, 26, 26])
    expect(off).toEqual([0, 26, 70, 96, 122])
    expect(T.indexAt(off, 0)).toBe(0)
    expect(T.indexAt(off, 69)).toBe(1)
    expect(T.indexAt(off, 70)).toBe(2)
    expect(T.visibleRange(off, 30, 30, 0)).toEqual([1, 2])
    expect(T.visibleRange(off, 30, 50, 0)).toEqual([1, 3])
    expect(T.scrollForRow(off, 2, 0, 100 + T.HEADER_HEIGHT)).toBeNull()
    expect(T.scrollForRow(T.runningOffsets(new Array(100).fill(26)), 50, 0, 332)).toBe(1300 - 100)
  })
  it('estimates widths within their bounds', () => {
    expect(T.textWidth('中文')).toBe(26)
    const res = result([row(0, 'same', [['x'.repeat(200), '', true], ['', '', true]])])
    expect(T.estimateWidths(res, res.columns)).toEqual([360, 72])
  })
})

describe('search', () => {
  it('caps at 10000 hits and shows the plus sign', () => {
    const rows = Array.from({ length: 10000 }, (_, i) => row(i, 'same', [['hit', 'hit', true], ['hit', 'hit', true]]))
    const res = result(rows)
    const { hits, capped } = T.findHits(rows, res.columns, [0, 1], ' HIT ', new Map(), new Map())
    expect(hits.length).toBe(10000)
    expect(capped).toBe(true)
    expect(T.searchCounter('hit', false, 0, hits.length, capped)).toBe('1/10000+')
    expect(T.searchCounter('hit', true, 0, 0, false)).toBe('…')
    expect(T.searchCounter('x', false, 0, 0, false)).toBe('0/0')
  })
  it('looks at the left side only where there is one, with edits applied', () => {
    const rows = [row(0, 'rightOnly', [['left', 'right', false]], null, 1)]
    const res = result(rows, ['a'])
    expect(T.findHits(rows, res.columns, [0], 'left', new Map(), new Map()).hits).toEqual([])
    expect(T.findHits(rows, res.columns, [0], 'new', new Map(), new Map([['1:0', 'new']])).hits).toEqual([{ row: 0, col: 0 }])
  })
})

describe('exports', () => {
  it('escapes CSV fields as the native report does', () => {
    const cases: Array<[string, string]> = [
      ['', ''], ['=SUM(A1:A3)', "'=SUM(A1:A3)"], ['-12.5', '-12.5'], ['+3', '+3'], ['-inf', '-inf'], [' -7 ', ' -7 '],
      ['-', "'-"], ['@user', "'@user"], ['  =x', "'  =x"], ['a,b', '"a,b"'], ['-1,5', `"'-1,5"`], ['\t', `"'\t"`],
      ['say "hi"', '"say ""hi"""'], ['a;b', '"a;b"'], ['x y', 'x y'],
    ]
    for (const [v, want] of cases) expect(T.escapeCsvField(v)).toBe(want)
  })
  it('builds the CSV export with a mark, edits and one-sided rows', () => {
    const res = result([row(0, 'diff', [['1', '1', true], ['=x', 'y', false]]), row(1, 'leftOnly', [['2', null, false], ['z', null, false]], 2, null)])
    const csv = T.buildCsv(res.rows, res.columns, [0, 1], new Map(), new Map([['1:1', 'edited']]))
    expect(csv).toBe('\ufeffStatus,LeftRow,RightRow,Key,a (L),a (R),b (L),b (R)\ndiff,1,1,,1,1,\'=x,edited\nleftOnly,2,,,2,,z,')
  })
  it('escapes markup in the fallback page', () => {
    const res = result([row(0, 'diff', [['<b>', '"q"', false], ["it's", "it's", true]])], ['h&', 'x'])
    const page = T.fallbackHtml(res, 'l<', 'r', false, { lang: 'en', title: 'T', status: 'Status', total: 'Total', same: 'Same', diff: 'Diff', cells: 'cells', leftOnly: 'Left only', rightOnly: 'Right only' })
    expect(page).toContain('<html lang="en"><head>')
    expect(page).toContain('<th>h&amp;</th>')
    expect(page).toContain('<td class="c"><del>&lt;b&gt;</del><ins>&quot;q&quot;</ins></td><td>it&#39;s</td>')
    expect(page).toContain('L: l&lt;<br>R: r')
    expect(page).not.toContain('<footer>')
  })
})

describe('cell edits', () => {
  const cols = [{ name: 'a', leftIndex: 0, rightIndex: 0, ignored: false, isKey: false }, { name: 'b', leftIndex: 1, rightIndex: 1, ignored: true, isKey: false }]
  it('re-evaluates equality after an edit and removes entries set back', () => {
    const r = row(0, 'diff', [['Abc ', 'x', false], ['1', '2', true]])
    const left: T.EditMap = new Map()
    T.setEdit(left, '1:0', 'x', 'Abc ')
    let e = T.effectiveCell(r, cols[0], 0, left, new Map(), opts)
    expect(e).toEqual({ left: 'x', right: 'x', equal: true, edited: true })
    T.setEdit(left, '1:0', 'Abc ', 'Abc ')
    expect(left.size).toBe(0)
    T.setEdit(left, '1:0', ' X', 'Abc ')
    e = T.effectiveCell(r, cols[0], 0, left, new Map(), { ...opts, ignoreCase: true })
    expect(e.equal).toBe(true)
    expect(T.cellsEqual('1.0', '1.05', { ...opts, numericTol: '0.1' })).toBe(true)
    expect(T.cellsEqual('', '0', { ...opts, numericTol: '1' })).toBe(false)
  })
  it('copies a row without the ignored columns', () => {
    const r = row(0, 'diff', [['1', '2', false], ['a', 'b', true]])
    const right: T.EditMap = new Map()
    expect(T.copyRow(r, cols, new Map(), right, true, opts)).toBe(1)
    expect([...right.entries()]).toEqual([['1:0', '1']])
    const onlyIgnored = row(0, 'diff', [['1', '1', true], ['a', 'b', true]])
    expect(T.copyRow(onlyIgnored, cols, new Map(), new Map(), true, opts)).toBe(0)
    expect(T.editsOf(new Map([['12:3', 'v']]))).toEqual([{ rowNo: 12, column: 3, value: 'v' }])
  })
  it('knows which sides can be saved', () => {
    for (const p of ['a.csv', 'b.TSV', 'c.txt', 'noext']) expect(T.isEditablePath(p)).toBe(true)
    for (const p of ['', 'a.XLSX', 'b.json', 'x.zip!/a.csv', 'git::/r::HEAD::a.csv', 'c.ods']) expect(T.isEditablePath(p)).toBe(false)
  })
})
