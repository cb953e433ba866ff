// @vitest-environment node
// The in-page ZIP and workbook readers in chromium, against Python's zipfile and openpyxl-made workbooks.
import { describe, test, expect, beforeAll, afterAll } from 'vitest'
import { execFileSync } from 'node:child_process'
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { openReaderPage, b64, type ReaderPage } from './browser/readerPage'
import { zipBytes } from './browser/craft'

const fixtures = resolve(__dirname, 'fixtures/inpage')
const invoke = join(resolve(process.env.PARAVONIX_BUILD_DIR ?? resolve(__dirname, '../../build')), 'bin', 'paravonix-invoke')
const python = existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3'

interface Entry {
  relPath: string
  isDir: boolean
  size: number
  compressedSize: number
  crc32: number
  modifiedMs: number
  method: number
}
interface PyEntry {
  name: string
  size: number
  compressedSize: number
  crc32: number
  method: number
  sha256: string | null
}

let page: ReaderPage
let work: string
let manifest: Record<string, unknown>
const zip = (name: string) => b64(readFileSync(join(work, name)))

beforeAll(async () => {
  work = mkdtempSync(join(tmpdir(), 'inpage-zip-'))
  manifest = JSON.parse(execFileSync(python, [join(fixtures, 'zip_cases.py'), work]).toString())
  page = await openReaderPage()
}, 120000)
afterAll(async () => {
  await page?.close()
  if (work) rmSync(work, { recursive: true, force: true })
})

describe('ZIP archives', () => {
  test('listing and entry bytes equal zipfile', async () => {
    const py = manifest['mixed.zip'] as PyEntry[]
    const r = await page.call<Entry[]>('list', zip('mixed.zip'))
    expect(r.ok!.map((e) => [e.relPath, e.isDir, e.size, e.compressedSize, e.crc32, e.method])).toEqual(
      py.map((e) => [e.name.replace(/\/$/, ''), e.name.endsWith('/'), e.size, e.compressedSize, e.crc32, e.method]),
    )
    expect(r.ok![1].modifiedMs).toBe(new Date(2024, 1, 29, 13, 45, 58).getTime())
    for (const e of py.filter((x) => x.sha256)) {
      const got = await page.call<{ sha256: string; length: number }>('entry', zip('mixed.zip'), e.name)
      expect(got.ok).toEqual({ sha256: e.sha256, length: e.size })
    }
  }, 60000)

  test.each([
    ['comment.zip', null],
    ['comment-far.zip', '无效的 ZIP 压缩包（未找到目录尾签名）/ Invalid ZIP archive (EOCD not found)'],
    ['10000.zip', null],
    ['10001.zip', '压缩包条目数 (10001) 超出安全上限 (10000) / Archive entry count (10001) exceeds safety limit (10000)'],
    ['total64.zip', null],
    ['total64plus1.zip', '压缩包解压总大小超出安全上限 (64 MB) / Archive total uncompressed size exceeds safety limit (64 MB)'],
  ])('%s', async (name, error) => {
    const r = await page.call<Entry[]>('list', zip(name))
    expect(r.error).toBe(error ?? undefined)
    if (name === '10000.zip') expect(r.ok!.length).toBe(manifest['10000.zip'])
    if (name === 'comment.zip') expect(r.ok!.map((e) => e.relPath)).toEqual(['a.txt'])
  }, 60000)

  test('unsafe names are left out and refused; a backslash-ended name is a folder; GB18030 names', async () => {
    const r = await page.call<Entry[]>('list', zip('unsafe.zip'))
    expect(r.ok!.map((e) => [e.relPath, e.isDir])).toEqual([['ok.txt', false], ['dir', true]])
    expect((await page.call('entry', zip('unsafe.zip'), '../evil.txt')).error).toBe('非法压缩包内路径 / Invalid archive entry path: ../evil.txt')
    expect((await page.call('entry', zip('unsafe.zip'), 'a//b')).error).toBe('非法压缩包内路径 / Invalid archive entry path: a//b')
    expect((await page.call('entry', zip('unsafe.zip'), '\\missing/')).error).toBe('压缩包内未找到条目 / Archive entry not found: missing')
    expect((await page.call<Entry[]>('list', zip('gb18030.zip'))).ok!.map((e) => e.relPath)).toEqual(['中文.txt'])
  }, 60000)

  test('refusals: bzip2, an inflation bomb, an encrypted entry, a tiny file', async () => {
    expect((await page.call('entry', zip('bzip2.zip'), 'b.txt')).error).toBe('不支持的 ZIP 压缩算法 (method=12) / Unsupported ZIP compression method (method=12): b.txt')
    expect((await page.call('entry', zip('bomb.zip'), 'zeros.bin')).error).toBe('压缩包单文件解压大小超出安全上限 (16 MB) / Archive entry uncompressed size exceeds safety limit (16 MB)')
    const enc = b64(readFileSync(join(fixtures, 'encrypted.zip')))
    expect((await page.call<Entry[]>('list', enc)).ok!.map((e) => e.relPath)).toEqual(['secret.txt'])
    expect((await page.call('entry', enc, 'secret.txt')).error).toBe('压缩包条目已加密 / Archive entry is encrypted: secret.txt')
    expect((await page.call('list', b64(Buffer.from('PK')))).error).toBe('无效的 ZIP 压缩包（文件过小）/ Invalid ZIP archive')
  }, 60000)
})

describe('workbooks', () => {
  const book = (name: string) => b64(readFileSync(join(fixtures, name)))
  test('openpyxl book: dates, booleans, numbers, gaps, columns up to SR', async () => {
    const r = await page.call<{ sheetNames: string[]; activeSheet: string; rows: string[][] }>('workbook', book('book.xlsx'))
    expect(r.ok!.sheetNames).toEqual(['Data', '第二页'])
    expect(r.ok!.activeSheet).toBe('Data')
    const rows = r.ok!.rows
    expect(rows.every((row) => row.length === 512)).toBe(true)
    expect(rows.map((row) => row.slice(0, 4))).toEqual([
      ['name', 'count', 'when', 'flag'],
      ['alpha', '42', '2023-03-15 12:00:00', 'TRUE'],
      ['built-in date', '7', '2023-03-15', 'FALSE'],
      ['time', '-3', '18:00:00', ''],
      ['elapsed', '0', '36:00:00', ''],
      ['中文', '1000000000000', '1900-02-29', ''],
      ['after gap', '', '1900-01-00', ''],
      ['', '', '', ''],
    ])
    expect(rows[7][511]).toBe('col SR')
  }, 60000)

  test('second sheet by name, 1904 dates, inline strings and phonetic runs', async () => {
    const second = await page.call<{ activeSheet: string; rows: string[][] }>('workbook', book('book.xlsx'), '第二页')
    expect(second.ok).toEqual({ sheetNames: ['Data', '第二页'], activeSheet: '第二页', rows: [['second', ''], ['', '5']] })
    expect((await page.call<{ rows: string[][] }>('workbook', book('book1904.xlsx'))).ok!.rows).toEqual([['2024-01-01']])
    const inline = await page.call<{ sheetNames: string[]; rows: string[][] }>('workbook', book('inline.xlsx'), 'missing')
    expect(inline.ok).toEqual({ sheetNames: ['Only'], activeSheet: 'Only', rows: [['inline', '漢字', '9', '#DIV/0!', 'TRUE']] })
  }, 60000)

  test('sheets found by part name; malformed XML; no sheets', async () => {
    const bare = zipBytes({ 'xl/worksheets/sheet2.xml': '<worksheet><sheetData><row><c><v>2</v></c></row></sheetData></worksheet>', 'xl/worksheets/sheet1.xml': '<worksheet><sheetData><row><c><v>1</v></c></row></sheetData></worksheet>' })
    expect((await page.call('workbook', b64(bare))).ok).toEqual({ sheetNames: ['Sheet1', 'Sheet2'], activeSheet: 'Sheet1', rows: [['1']] })
    const broken = zipBytes({ 'xl/worksheets/sheet1.xml': '<worksheet><sheetData><row></sheetData>' })
    expect((await page.call('workbook', b64(broken))).error).toBe('Excel 工作簿 XML 解析失败 / Failed to parse XLSX XML')
    expect((await page.call('workbook', b64(zipBytes({ 'a.txt': 'x' })))).error).toBe('未在 Excel 工作簿中找到有效工作表 / No worksheets found in XLSX workbook')
  }, 60000)

  // The sheet part is read by a forward scan that hands anything doubtful to the XML parser: both roads
  // must give the same rows, and malformed parts the parse failure.
  const sheetBook = (sheet: string) => b64(zipBytes({ 'xl/worksheets/sheet1.xml': sheet }))
  const NS = 'xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
  test.each([
    ['prefixes, CDATA, references, a ">" in a value', `<?xml version="1.0"?><!-- c --><x:worksheet ${NS}><x:sheetData><x:row r="1"><x:c r="B1" t="str" x:q="a>b"><x:f>1&gt;0</x:f><x:v><![CDATA[<v>]]>&amp;&#x4E2D;</x:v></x:c><x:c/><x:c t="inlineStr"><x:is><x:r><x:t>a</x:t></x:r><x:rPh><x:t>p</x:t></x:rPh><x:t xml:space="preserve"> b</x:t></x:is></x:c></x:row></x:sheetData></x:worksheet>`, [['', '<v>&中', '', 'a b']]],
    ['a document type declaration goes to the parser', `<!DOCTYPE worksheet><worksheet><sheetData><row><c><v>7</v></c></row></sheetData></worksheet>`, [['7']]],
    ['an inline string without t, a v inside an inline cell', `<worksheet><sheetData><row><c t="inlineStr"><v>no</v><is>whole <b>text</b></is></c></row></sheetData></worksheet>`, [['whole text']]],
  ])('%s', async (_, sheet, rows) => {
    expect((await page.call<{ rows: string[][] }>('workbook', sheetBook(sheet))).ok?.rows).toEqual(rows)
  }, 60000)

  test.each([
    '<worksheet><sheetData><row><c><v>1</v></c></row></sheetData>',
    '<worksheet><sheetData><row><c><v>1</c></v></row></sheetData></worksheet>',
    '<worksheet><sheetData><row><c r="A1" r="B1"><v>1</v></c></row></sheetData></worksheet>',
    '<worksheet><sheetData><row><c><v>&nbsp;</v></c></row></sheetData></worksheet>',
    '<worksheet><sheetData><row><c><v>1 & 2</v></c></row></sheetData></worksheet>',
    '<worksheet><sheetData><row><c r=A1><v>1</v></c></row></sheetData></worksheet>',
    '<y:worksheet><sheetData/></y:worksheet>',
    '<worksheet><sheetData/></worksheet><worksheet/>',
    '<worksheet><sheetData><row><c><v>\u0001</v></c></row></sheetData></worksheet>',
  ])('malformed: %s', async (sheet) => {
    expect((await page.call('workbook', sheetBook(sheet))).error).toBe('Excel 工作簿 XML 解析失败 / Failed to parse XLSX XML')
  }, 60000)
})

describe.skipIf(!existsSync(invoke))('workbooks against the native table reader', () => {
  // The native side keeps serials, "true", blank rows and the used range; the page renders dates and
  // booleans and drops empty rows. String and integer cells from A1 must agree.
  function nativeRows(path: string, sheet: string): string[][] {
    const args = { leftPath: path, rightPath: path, options: { hasHeader: false, leftSheet: sheet, rightSheet: sheet } }
    const out = JSON.parse(execFileSync(invoke, ['compare_table_files_cmd'], { input: JSON.stringify(args), maxBuffer: 64 << 20 }).toString())
    return (out.rows as { cells: { left: string }[] }[]).map((r) => r.cells.map((c) => c.left)).filter((r) => r.some((c) => c !== ''))
  }
  test.each([
    ['book.xlsx', 'Data', [0, 1]],
    ['book.xlsx', '第二页', [0, 1]],
  ])('%s %s', async (name, sheet, columns) => {
    const path = join(fixtures, name)
    const ours = (await page.call<{ rows: string[][] }>('workbook', b64(readFileSync(path)), sheet)).ok!.rows
    const native = nativeRows(path, sheet)
    expect(ours.length).toBe(native.length)
    native.forEach((row, i) => {
      for (const c of columns) expect([i, c, ours[i][c]]).toEqual([i, c, row[c]])
    })
  }, 60000)
})
