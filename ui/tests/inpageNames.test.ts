// Names, notes and cell renderings of the in-page readers (no browser needed).
import { describe, test, expect } from 'vitest'
import { documentKind, isDocumentPath, documentTextFileName, documentNote, isZipFamilyPath, isWorkbookPath, extractDocumentText } from '../src/engine/webEngine'
import { classifyBuiltinFormat, classifyFormatCode, renderSerial } from '../src/engine/zipReader'
import { foldText } from '../src/engine/documentText'

describe('document names', () => {
  test.each([
    ['C:\\a\\Report.DOCX', 'docx', 'Report.txt'],
    ['/x/slides.pps', 'ppt', 'slides.txt'],
    ['/x/a.b.Ott', 'odt', 'a.b.txt'],
    ['/x/.pdf', 'pdf', 'document.txt'],
    ['/x/notes.txt', null, 'notes.txt.txt'],
    ['/x.docx/README', null, 'README.txt'],
  ])('%s', (path, kind, txt) => {
    expect(documentKind(path)).toBe(kind)
    expect(isDocumentPath(path)).toBe(kind !== null)
    expect(documentTextFileName(path)).toBe(txt)
  })

  test('notes by language; a name without a kind is not extracted', async () => {
    expect(documentNote('rtf', false)).toBe('已提取 RTF 正文（只读，不含图片与页眉页脚）')
    expect(documentNote('pdf', true)).toBe('PDF text layer extracted read-only (images and layout are not included; scanned or encrypted files may not extract)')
    expect(await extractDocumentText('a.txt', new Uint8Array([1]))).toBeNull()
  })

  test('archive and workbook names', () => {
    expect(['a.ZIP', ' b.hap ', 'c.app', 'd.whl'].every(isZipFamilyPath)).toBe(true)
    expect(['a.tar.gz', 'a.7z', 'x.zip!/y.zip', '', 'zip'].some(isZipFamilyPath)).toBe(false)
    expect([isWorkbookPath('a.XLSM'), isWorkbookPath('a.xls'), isWorkbookPath('a.xlsx ')]).toEqual([true, false, true])
  })

  test('folding', () => {
    expect(foldText('  a \r\nb\r\r\r\r\rc\t\n\n')).toBe('a\nb\n\n\nc')
  })
})

describe('cell renderings', () => {
  test.each([
    ['45000.5', 'yyyy-mm-dd hh:mm', '2023-03-15 12:00:00'],
    ['45000.5', '[$-409]d/m/yy;@', '2023-03-15'],
    ['0.5', 'h:mm AM/PM', '12:00:00'],
    ['1.25', '[h]:mm', '30:00:00'],
    ['-1.25', '[mm]:ss', '-30:00:00'],
    ['45000', '"day" 0', '45000'],
    ['45000', '0.00E+00', '45000'],
    ['45000', 'General', '45000'],
    ['59', 'yyyy-mm-dd', '1900-02-28'],
    ['61', 'yyyy-mm-dd', '1900-03-01'],
    ['-1', 'yyyy-mm-dd', '-1'],
    ['2958467', 'yyyy-mm-dd', '2958467'],
    ['0.99999999', 'yyyy-mm-dd hh:mm:ss', '00:00:00'], // below 1: the time alone, even when it rounds up,
    ['abc', 'yyyy-mm-dd', 'abc'],
    ['1', 'yyyy年m月d日', '1900-01-01'],
  ])('%s as %s', (raw, code, want) => {
    const kind = classifyFormatCode(code)
    expect(kind === 'none' ? raw : renderSerial(raw, kind, false)).toBe(want)
  })

  test('built-in ids and the 1904 system', () => {
    expect([14, 20, 22, 46, 1, 49].map(classifyBuiltinFormat)).toEqual(['date', 'time', 'datetime', 'elapsed', 'none', 'none'])
    expect(renderSerial('0.75', 'time', false)).toBe('18:00:00')
    expect(renderSerial('1.5', 'elapsed', false)).toBe('36:00:00')
    expect(renderSerial('0', 'date', true)).toBe('1904-01-01')
    expect(renderSerial('60', 'date', true)).toBe('1904-03-01')
  })
})
