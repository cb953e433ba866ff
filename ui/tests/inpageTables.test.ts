// @vitest-environment node
// The in-page table compare against the native side on the same CSV and JSON files.
import { describe, test, expect, beforeAll, afterAll } from 'vitest'
import { execFileSync } from 'node:child_process'
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { memoryFile, resetMemoryFs, writeRawBytesWeb } from '../src/engine/fileStore'
import { compareTableFilesWeb, compareTableTextsWeb, exportTableDiffHtmlWeb, saveTableCellEditsWeb, type TableCompareOptions } from '../src/engine/tableCompare'

const invoke = join(resolve(process.env.PARAVONIX_BUILD_DIR ?? resolve(__dirname, '../../build')), 'bin', 'paravonix-invoke')
const native = (cmd: string, args: unknown) => JSON.parse(execFileSync(invoke, [cmd], { input: JSON.stringify(args) }).toString())

const files: Record<string, string> = {
  'l.csv': 'SKU,Product,Price,Region\nA-1,Lamp,19.90,EU\nA-2,"Chair, big",149.00,EU\nB-1,Hub,24.50,US\nC-1,"Say ""hi""",3.20,APAC\n',
  'r.csv': 'SKU,Product,Price,Region\nB-1,Hub,22.00,US\nA-1,lamp ,19.9,EU\nC-1,"Say ""hi""",3.20,APAC\nD-1,Cam,45.00,US\n',
  'l.tsv': 'a\tb\n1\t2\n3\t4\n',
  'r.tsv': 'a\tb\n1\t2\n3\t5\n',
  'h.tsv': 'a\tB\n1\t2\n3\t4\n',
  'l.json': '[{"id":1,"name":"a","tags":["x"]},{"id":2,"name":"b","extra":null}]',
  'r.json': '[{"id":1,"name":"A","tags":["x"]},{"id":2,"name":"b","extra":true}]',
}
let work: string
beforeAll(async () => {
  work = mkdtempSync(join(tmpdir(), 'inpage-tables-'))
  resetMemoryFs(false)
  for (const [n, t] of Object.entries(files)) {
    writeFileSync(join(work, n), t)
    await writeRawBytesWeb(`demo://t/${n}`, new TextEncoder().encode(t))
  }
})
afterAll(() => {
  if (work) rmSync(work, { recursive: true, force: true })
})

describe.skipIf(!existsSync(invoke))('tables against the native side', () => {
  // Without key columns the page aligns rows by their content where the native side pairs by position,
  // so the shared cases use keys or tables whose rows pair the same either way.
  test.each([
    ['l.csv', 'r.csv', { keyColumns: [0] }],
    ['l.csv', 'r.csv', { keyColumns: [0], ignoreCase: true, ignoreWhitespace: true, numericTolerance: 0.01 }],
    ['l.csv', 'r.csv', { keyColumns: [0], ignoredColumns: [2] }],
    ['l.tsv', 'r.tsv', {}],
    // A header name that differs in case only.
    ['l.tsv', 'h.tsv', {}],
    ['l.tsv', 'h.tsv', { ignoreCase: true }],
    ['l.json', 'r.json', { keyColumns: [0] }],
    ['l.csv', 'r.csv', { hasHeader: false, keyColumns: [0] }],
  ] as [string, string, TableCompareOptions][])('%s %s %j', async (l, r, options) => {
    const ours = await compareTableFilesWeb(`demo://t/${l}`, `demo://t/${r}`, options)
    const theirs = native('compare_table_files_cmd', { leftPath: join(work, l), rightPath: join(work, r), options })
    // The page marks ignored cells of lone rows equal; the native side does not.
    const lone = (r: { rows: { status: string; cells: { equal: boolean }[] }[] }) =>
      r.rows.forEach((x) => x.status.endsWith('Only') && x.cells.forEach((c) => (c.equal = false)))
    lone(ours)
    lone(theirs)
    expect(ours).toEqual(theirs)
  })
})

describe('page-only table rules', () => {
  test('rows without keys pair by content; short rows compare as empty', async () => {
    const r = await compareTableTextsWeb('a,1\nb,2\nc,3\n', 'b,2\nc,3\nd,4,x\n', false, { hasHeader: false })
    expect(r.headers).toEqual(['Col 1', 'Col 2', 'Col 3'])
    expect(r.rows.map((x) => x.status)).toEqual(['leftOnly', 'same', 'same', 'rightOnly'])
    expect(r.rows[3].cells[2]).toEqual({ left: null, right: 'x', equal: false })
  })
  test('cell edits are written back quoted; workbooks and JSON are refused', async () => {
    await writeRawBytesWeb('demo://t/e.csv', new TextEncoder().encode('h1,h2\nx,y\n\nz,w\n'))
    expect(await saveTableCellEditsWeb('demo://t/e.csv', null, true, [{ rowNo: 2, column: 3, value: 'a,"b"' }, { rowNo: 9, column: 0, value: 'no' }])).toBe(1)
    expect(new TextDecoder().decode(memoryFile('demo://t/e.csv')!.bytes)).toBe('h1,h2\nx,y\nz,w,,"a,""b"""')
    await expect(saveTableCellEditsWeb('demo://t/a.xlsx', null, true, [{ rowNo: 1, column: 0, value: '' }])).rejects.toThrow('仅支持直接写回 CSV / TSV 表格文件')
  })
  test('the report escapes cells and labels, and shows both names of a header that differs', async () => {
    const r = await compareTableTextsWeb('h\n<x1>\n', 'h\n<x2>\n', false, {})
    const html = exportTableDiffHtmlWeb(r, '<x3>', 'r', false)
    expect(html).not.toMatch(/<x\d>/)
    expect(html).toContain('&lt;x1&gt; ⇒ &lt;x2&gt;')
    const renamed = exportTableDiffHtmlWeb(await compareTableFilesWeb('demo://t/l.tsv', 'demo://t/h.tsv', {}), 'l', 'r', true)
    expect(renamed).toContain('<th>a</th><th class="d">b ⇒ B</th>')
  })
  test('python3 csv reads the saved cells back', async () => {
    await writeRawBytesWeb('demo://t/p.csv', new TextEncoder().encode('a,b\n1,2\n'))
    await saveTableCellEditsWeb('demo://t/p.csv', ',', true, [{ rowNo: 1, column: 1, value: 'line\nbreak, "q"' }])
    const file = join(work, 'p.csv')
    writeFileSync(file, memoryFile('demo://t/p.csv')!.bytes)
    const rows = JSON.parse(execFileSync('python3', ['-c', 'import csv,json,sys; print(json.dumps(list(csv.reader(open(sys.argv[1], newline="")))))', file]).toString())
    expect(rows).toEqual([['a', 'b'], ['1', 'line\nbreak, "q"']])
    void readFileSync
  })
})
