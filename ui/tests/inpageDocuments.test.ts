// @vitest-environment node
// The in-page document readers in chromium: against the native reader on LibreOffice-made files, against
// pdftotext and antiword, and on crafted inputs that must end with their texts.
import { describe, test, expect, beforeAll, afterAll } from 'vitest'
import { execFileSync } from 'node:child_process'
import { existsSync, readFileSync } from 'node:fs'
import { join, resolve } from 'node:path'
import { deflateSync } from 'node:zlib'
import { openReaderPage, b64, type ReaderPage } from './browser/readerPage'
import { zipBytes, cfbBytes, cfbWithStream, pptRecord, pdfBytes } from './browser/craft'

const fixtures = resolve(__dirname, 'fixtures/inpage')
const fixture = (name: string) => readFileSync(join(fixtures, name))
const invoke = join(resolve(process.env.PARAVONIX_BUILD_DIR ?? resolve(__dirname, '../../build')), 'bin', 'paravonix-invoke')
const NO_PDF_TEXT = /^PDF 中没有可提取的文本层.* \/ This PDF has no extractable text layer/

let page: ReaderPage
beforeAll(async () => {
  page = await openReaderPage()
}, 120000)
afterAll(async () => {
  await page?.close()
})

async function extract(name: string, bytes: Uint8Array): Promise<{ text?: string; format?: string; error?: string }> {
  const r = await page.call<{ format: string; text: string } | null>('extract', name, b64(bytes))
  return r.error !== undefined ? { error: r.error } : { text: r.ok?.text, format: r.ok?.format }
}

function nativeText(path: string): string {
  const out = execFileSync(invoke, ['read_text_file_cmd'], { input: JSON.stringify({ path }), maxBuffer: 64 << 20 })
  return JSON.parse(out.toString()).content
}

describe.skipIf(!existsSync(invoke))('same text as the native reader', () => {
  test.each(['doc.docx', 'doc.doc', 'doc.odt', 'doc.rtf', 'cp936.rtf', 'slides.pptx', 'slides.odp', 'slides.ppt'])('%s', async (name) => {
    const ours = await extract(name, fixture(name))
    expect(ours.error).toBeUndefined()
    expect(ours.text).toBe(nativeText(join(fixtures, name)))
  }, 60000)
})

describe('second readers', () => {
  test.each(['doc.pdf', 'slides.pdf', 'doc-qdf.pdf'])('%s holds every pdftotext -raw word', async (name) => {
    const ours = await extract(name, fixture(name))
    const flat = ours.text!.replace(/\s+/g, '')
    const words = execFileSync('pdftotext', ['-raw', '-enc', 'UTF-8', join(fixtures, name), '-']).toString().split(/\s+/).filter(Boolean)
    expect(words.length).toBeGreaterThan(5)
    for (const w of words) expect(flat).toContain(w)
  }, 60000)

  // A TeX-made manual of a Debian documentation package: Type 1 fonts, ligatures, words set by separate operators.
  const texPdf = '/usr/share/doc/libtasn1-doc/libtasn1.pdf'
  test.skipIf(!existsSync(texPdf))('a TeX-made PDF: 99 % of pdftotext -raw words, no control characters', async () => {
    const ours = (await extract('libtasn1.pdf', readFileSync(texPdf))).text!
    const have = new Set(ours.split(/\s+/))
    const words = execFileSync('pdftotext', ['-raw', '-enc', 'UTF-8', texPdf, '-']).toString().split(/\s+/).filter(Boolean)
    expect(words.length).toBeGreaterThan(5000)
    expect(words.filter((w) => have.has(w)).length / words.length).toBeGreaterThanOrEqual(0.99)
    expect(ours).not.toMatch(/[\x00-\x09\x0b-\x1f]/)
    expect(ours).toContain('Returns: ASN1_SUCCESS if')
  }, 60000)

  test('object streams hide the font dictionaries, but the text still comes out', async () => {
    const ours = await extract('doc-objstm.pdf', fixture('doc-objstm.pdf'))
    expect(ours.text).toContain('First paragraph with')
  }, 60000)

  test('an encrypted PDF gives the no-text failure', async () => {
    expect((await extract('doc-encrypted.pdf', fixture('doc-encrypted.pdf'))).error).toMatch(NO_PDF_TEXT)
  }, 60000)

  test('.doc holds every word antiword reads', async () => {
    const ours = await extract('doc.doc', fixture('doc.doc'))
    const words = execFileSync('antiword', ['-w', '0', join(fixtures, 'doc.doc')]).toString().split(/[\s|]+/).filter(Boolean)
    for (const w of words) expect(ours.text).toContain(w)
    expect(ours.text).toContain('See the link here.') // the hyperlink field shows its result only
    expect(ours.text).not.toContain('HYPERLINK')
  }, 60000)
})

const W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"'
const para = (t: string) => `<w:p><w:r><w:t xml:space="preserve">${t}</w:t></w:r></w:p>`
const docx = (body: string, more: Record<string, string> = {}) =>
  zipBytes({ 'word/document.xml': `<w:document ${W}><w:body>${body}</w:body></w:document>`, ...more })
const slide = (t: string) => `<p:sld xmlns:p="p" xmlns:a="a"><p:txBody><a:p><a:r><a:t>${t}</a:t></a:r></a:p></p:txBody></p:sld>`

describe('office packages', () => {
  test('headers in part order, footers, comments; revisions accepted; a table row on one line', async () => {
    const bytes = docx(
      para('Body') +
        '<w:p><w:del><w:r><w:t>gone</w:t></w:r></w:del><w:ins><w:r><w:t>added</w:t></w:r></w:ins></w:p>' +
        '<w:tbl><w:tr><w:tc>' + para('x') + '</w:tc><w:tc>' + para('y') + '</w:tc><w:tc>' + para('z') + '</w:tc></w:tr></w:tbl>' +
        '<mc:AlternateContent><mc:Choice>' + para('once') + '</mc:Choice><mc:Fallback>' + para('twice') + '</mc:Fallback></mc:AlternateContent>' +
        para('&amp;lt; &#x4E2D; &#xD800; &nbsp;'),
      {
        'word/header2.xml': `<w:hdr ${W}>${para('H2')}</w:hdr>`,
        'word/Header1.xml': `<w:hdr ${W}>${para('H1')}</w:hdr>`,
        'word/footer1.xml': `<w:ftr ${W}>${para('F1')}</w:ftr>`,
        'word/comments.xml': `<w:comments ${W}><w:comment>${para('C1')}</w:comment></w:comments>`,
      },
    )
    expect((await extract('a.docx', bytes)).text).toBe(
      'Body\nadded\nx\ty\tz\nonce\n&lt; 中 &#xD800; &nbsp;\n\n--- Headers ---\nH1\nH2\n\n--- Footers ---\nF1\n\n--- Comments ---\nC1',
    )
  }, 60000)

  test('an empty paragraph is one blank line however written; a soft page break adds nothing', async () => {
    const odt = (body: string) =>
      zipBytes({ 'content.xml': `<office:document-content><office:body><office:text>${body}</office:text></office:body></office:document-content>` })
    for (const empty of ['<text:p/>', '<text:p></text:p>', '<text:p><text:soft-page-break/></text:p>', '<text:soft-page-break/><text:p/>'])
      expect((await extract('a.odt', odt(`<text:p>one</text:p>${empty}<text:p>t<text:soft-page-break/>wo</text:p>`))).text).toBe('one\n\ntwo')
    for (const empty of ['<w:p/>', '<w:p></w:p>']) expect((await extract('a.docx', docx(para('one') + empty + para('two')))).text).toBe('one\n\ntwo')
  }, 60000)

  test('a missing main part and an unterminated tag', async () => {
    expect((await extract('a.docx', zipBytes({ 'x.xml': '' }))).error).toBe('文档压缩包中缺少 word/document.xml / Document package is missing word/document.xml')
    expect((await extract('a.docx', docx(para('kept') + '<w:p'))).text).toBe('kept')
    expect((await extract('a.odt', zipBytes({ 'x.xml': '' }))).error).toBe('文档压缩包中缺少 content.xml / Document package is missing content.xml')
  }, 60000)

  test('slides by number, notes appended, a notes-only slide', async () => {
    const notes = (t: string) => `<p:notes xmlns:p="p" xmlns:a="a"><a:p><a:r><a:t>${t}</a:t></a:r></a:p></p:notes>`
    const bytes = zipBytes({
      'ppt/slides/slide10.xml': slide('ten'),
      'ppt/slides/slide2.xml': slide('two'),
      'ppt/slides/slide3.xml': '<p:sld xmlns:p="p"/>',
      'ppt/notesSlides/notesSlide2.xml': notes('note two'),
      'ppt/notesSlides/notesSlide3.xml': notes('only notes'),
    })
    expect((await extract('a.pptx', bytes)).text).toBe('two\n[Notes] note two\n[Notes] only notes\nten')
    expect((await extract('a.pptx', zipBytes({ 'ppt/x.xml': '' }))).error).toBe('演示文稿中没有幻灯片正文 / Presentation has no slide text')
  }, 60000)

  test('a .doc that is really a .docx, an HTML page or Word 2003 XML', async () => {
    const d = docx(para('pkg body'), { 'word/footer1.xml': `<w:ftr ${W}>${para('foot')}</w:ftr>` })
    expect((await extract('a.doc', d)).text).toBe('pkg body\n\n--- Footers ---\nfoot')
    const html = '<!DOCTYPE html><html><head><title>T</title><style>p{}</style></head><body><script>if (a<b) x()</script>' +
      '<p>One &amp; <b>two</b></p><table><tr><td>a</td><td> b </td><td>c</td></tr></table><p>last&nbsp;line</p></body></html>'
    expect((await extract('a.doc', Buffer.from(html))).text).toBe('One & two\na\tb\tc\n\nlast line')
    const xml = `<?xml version="1.0"?><w:wordDocument ${W}><w:body>${para('flat xml')}</w:body></w:wordDocument>`
    expect((await extract('a.doc', Buffer.from(xml))).text).toBe('flat xml')
  }, 60000)
})

const rtf = (body: string) => Buffer.from(`{\\rtf1\\ansi ${body}}`, 'latin1')

describe('RTF', () => {
  test.each([
    ['\\u8364?', '€'],
    ['\\uc0\\u8364?', '€?'],
    ['\\uc-1\\u8364?', '€?'], // a negative skip count is 0
    ['\\u-10179?\\u-8704?', '\u{1F600}'],
    ['a\\par\\par\\par\\par\\par b', 'a\n\n\nb'],
    ["{\\*\\generator x}{\\fonttbl{\\f0 Arial;}}{\\header h}\\'e9t\\'e9\\~\\-\\{\\}", 'été\u00a0-{}'],
    ['a\\bin3 xyzb', 'ab'],
    ['a\\bin-5 b', 'ab'], // a negative count skips nothing instead of moving back
  ])('%s', async (body, want) => {
    expect((await extract('a.rtf', rtf(body))).text).toBe(want)
  }, 60000)

  test('not RTF', async () => {
    expect((await extract('a.rtf', Buffer.from('hello'))).error).toBe('不是有效的 RTF / Not a valid RTF document')
  }, 60000)

  test('8,000,001 characters end with the truncation note after exactly 8,000,000', async () => {
    const r = await extract('a.rtf', rtf('x'.repeat(8000001)))
    expect(r.text!.length).toBe(8000000 + 2 + '[截断：提取文本超过 800 万字符 / truncated at 8,000,000 characters]'.length)
    expect(r.text!.slice(7999999, 8000003)).toBe('x\n\n[')
  }, 120000)
})

function wordStream(ident: number, flags: number): Buffer {
  const wd = Buffer.alloc(1024)
  wd.writeUInt16LE(ident, 0)
  wd.writeUInt16LE(flags, 10)
  return wd
}

function difatToItself(): Buffer {
  const s = Buffer.alloc(512, 0xff)
  s.writeUInt32LE(2, 508)
  return s
}

describe('compound files', () => {
  const DOC_MISSING = 'Word (.doc) 文档缺少有效的 WordDocument 流 / Word (.doc) is missing a valid WordDocument stream'
  test.each([
    ['Word 95', cfbWithStream('WordDocument', wordStream(0xa5dc, 0)), '不支持 Word 6.0/95 旧版格式，请另存为 .docx / Word 6.0/95 format is not supported; please save as .docx'],
    ['unknown FIB', cfbWithStream('WordDocument', wordStream(0x1234, 0)), '不支持的旧版 Word (.doc) 格式标识 (0x1234) / Unsupported legacy Word (.doc) FIB signature (0x1234)'],
    ['encrypted', cfbWithStream('WordDocument', wordStream(0xa5ec, 0x0100)), '加密 Word (.doc) 文档，无法提取正文 / Encrypted Word (.doc) document cannot be extracted'],
    ['no table stream', cfbWithStream('WordDocument', wordStream(0xa5ec, 0x0200)), 'Word (.doc) 文档缺少 1Table 流 / Word (.doc) is missing 1Table stream'],
    ['FAT loop', cfbWithStream('WordDocument', wordStream(0xa5ec, 0), { fat: { 3: 2 } }), 'OLE2/CFBF FAT 链表存在循环 / Cycle detected in CFBF FAT chain'],
    ['33 MiB stream', cfbBytes({ entries: [{ name: 'Root Entry', type: 5, child: 1 }, { name: 'WordDocument', type: 2, start: 2, size: 33 << 20 }], sectors: [Buffer.alloc(512)] }), 'OLE2/CFBF 流体积超出安全上限 (32 MB) / CFBF stream size exceeds safety limit (32 MB)'],
    ['DIFAT loop', cfbBytes({ entries: [], sectors: [difatToItself()], header: (h) => { h.writeUInt32LE(200, 44); h.writeUInt32LE(2, 68); h.writeUInt32LE(5, 72) } }), 'OLE2/CFBF DIFAT 链表存在循环 / Cycle detected in CFBF DIFAT chain'],
    ['directory loop', cfbBytes({ entries: [{ name: 'Root Entry', type: 5, child: 1 }, { name: 'a', type: 2, left: 2, child: 1 }, { name: 'b', type: 2, right: 1, left: 2 }] }), DOC_MISSING],
    ['bad sector shift', cfbWithStream('WordDocument', wordStream(0xa5ec, 0), { header: (h) => h.writeUInt16LE(10, 30) }), '无效的 CFBF 扇区大小移位 (10) / Invalid CFBF sector shift (10)'],
    ['not a compound file', Buffer.from('plain words'), '不是有效的 Word (.doc) 文档 / Not a valid Word (.doc) document'],
  ])('%s', async (_, bytes, want) => {
    const r = await page.call('extract', 'a.doc', b64(bytes))
    expect(r.error).toBe(want)
    expect(r.ms).toBeGreaterThanOrEqual(0)
  }, 60000)

  test('a MiniFAT loop', async () => {
    const miniFat = Buffer.alloc(512, 0xff)
    miniFat.writeUInt32LE(1, 0)
    miniFat.writeUInt32LE(0, 4)
    const bytes = cfbBytes({
      entries: [{ name: 'Root Entry', type: 5, child: 1, start: 3, size: 512 }, { name: 'WordDocument', type: 2, start: 0, size: 500 }],
      sectors: [miniFat, Buffer.alloc(512)],
      miniCutoff: 4096,
      header: (h) => {
        h.writeUInt32LE(2, 60)
        h.writeUInt32LE(1, 64)
      },
    })
    expect((await page.call('cfbStream', b64(bytes), 'WordDocument')).error).toBe('OLE2/CFBF MiniFAT 链表存在循环 / Cycle detected in CFBF MiniFAT chain')
  }, 60000)

  test('a .ppt with three slides, with one slide, encrypted, and without text', async () => {
    const chars = (t: string) => pptRecord(0x0fa0, Buffer.from(t, 'utf16le'))
    const slideRec = (t: string) => pptRecord(0x03ee, pptRecord(0x040c, pptRecord(0xf00d, chars(t), true), true), true)
    const ppt = (records: Buffer[]) => cfbWithStream('PowerPoint Document', Buffer.concat(records))
    expect((await extract('a.ppt', ppt([slideRec('one'), slideRec('two'), slideRec('三')]))).text).toBe('--- Slide 1 ---\none\n\n--- Slide 2 ---\ntwo\n\n--- Slide 3 ---\n三')
    expect((await extract('a.ppt', ppt([slideRec('alone'), pptRecord(0x03f8, chars('master'), true)]))).text).toBe('alone')
    // Notes containers and the master and notes text lists are left out; the slide list's own text stays.
    const list = (instance: number, t: string) => {
      const r = pptRecord(0x0ff0, chars(t), true)
      r.writeUInt16LE(0x0f | (instance << 4), 0)
      return r
    }
    expect((await extract('a.ppt', ppt([list(1, '*'), list(2, 'notes list'), list(0, 'outline'), pptRecord(0x03f0, chars('speaker'), true), slideRec('alone')]))).text)
      .toBe('outline\n\nalone')
    expect((await extract('a.ppt', ppt([pptRecord(0x2f14, Buffer.alloc(4))]))).error).toBe('加密 PowerPoint (.ppt) 文档，无法提取正文 / Encrypted PowerPoint (.ppt) document cannot be extracted')
    expect((await extract('a.ppt', ppt([slideRec(' ')]))).error).toBe('演示文稿 (.ppt) 中没有可提取的幻灯片正文 / Legacy presentation (.ppt) has no extractable slide text')
    expect((await extract('a.ppt', cfbWithStream('Other', Buffer.alloc(8)))).error).toBe('PowerPoint (.ppt) 缺少 PowerPoint Document 流 / PowerPoint (.ppt) is missing PowerPoint Document stream')
  }, 60000)
})

describe('PDF', () => {
  const cmap = (body: string) => `6 0 obj << /Length ${body.length} >>\nstream\n${body}\nendstream\nendobj`
  const twoByteMap = '/CIDInit /ProcSet findresource begin begincmap 1 begincodespacerange <0000> <FFFF> endcodespacerange ' +
    '2 beginbfchar <0001> <4E2D> <0002> <6587> endbfchar 1 beginbfrange <0010> <0012> <0041> endbfrange endcmap'
  const font = '7 0 obj << /Type /Font /Subtype /Type0 /ToUnicode 6 0 R >> endobj'

  test.each([
    ['a 2-byte ToUnicode map', 'BT /F2 12 Tf <000100020010001100120002> Tj ET', '中文ABC文'],
    ['TJ spacing between Latin words', 'BT /F1 12 Tf [(Hello) -250 (World)] TJ ET', 'Hello World'],
    ['no blank between CJK characters', 'BT /F2 12 Tf [<0001> -250 <0002>] TJ ET', '中文'],
    ['a small spacing number', 'BT /F1 12 Tf [(Hel) -100 (lo)] TJ ET', 'Hello'],
    ['Td -14 starts a line, 0.2 does not', 'BT /F1 12 Tf (a) Tj 0 -14 Td (b) Tj 0 0.2 Td (c) Tj ET', 'a\nbc'],
    ['Tm moves and T*', 'BT 1 0 0 1 0 700 Tm (x) Tj 1 0 0 1 50 700.5 Tm (y) Tj 1 0 0 1 0 680 Tm (z) Tj T* (w) Tj ET', 'xy\nz\nw'],
    ['escapes and octal', 'BT (a\\(b\\)\\\\c\\101\\\nd) Tj ET', 'a(b)\\cAd'],
  ])('%s', async (_, content, want) => {
    const bytes = pdfBytes(content, { fontDict: '/F1 5 0 R /F2 7 0 R', extra: [cmap(twoByteMap), font] })
    expect((await extract('a.pdf', bytes)).text).toBe(want)
  }, 60000)

  // Simple fonts without a ToUnicode map: their encoding and differences name the glyphs; C0 controls never
  // come out; a jump of the pen between show operators is a blank.
  test.each([
    ['differences: ligatures and names', 'BT /F3 10 Tf (identi\\014er \\013\\016\\017 \\173 \\001x) Tj ET', 'identifier ffffiffl – x'],
    ['standard, WinAnsi and MacRoman bases', 'BT /F1 10 Tf (it\\047s) Tj ET BT /F4 10 Tf (\\223q\\224 \\351) Tj ET BT /F5 10 Tf (\\216) Tj ET', 'it’s\n“q” é\né'],
    ['no encoding: controls dropped, a tab is a blank', 'BT /F6 10 Tf (a\\001\\002b\\tc) Tj ET', 'ab c'],
    ['built-in encoding of the font program', 'BT /F7 10 Tf (\\017 item) Tj ET', '• item'],
    ['a pen jump forward or far back parts words, a small one does not', 'BT /F1 10 Tf (Returns:) Tj 60 0 Td (ASN1) Tj 20.5 0 Td (AB) Tj -200 0 Td (z) Tj ET', 'Returns: ASN1AB z'],
    ['the same across fonts and Tm', 'BT /F1 10 Tf 1 0 0 1 0 700 Tm (if) Tj /F3 10 Tf 1 0 0 1 30 700 Tm (the) Tj ET', 'if the'],
  ])('%s', async (_, content, want) => {
    const program = '/FontName /X def /Encoding 256 array 0 1 255 {1 index exch /.notdef put} for dup 15 /bullet put readonly def currentfile eexec'
    const extra = [
      '8 0 obj << /Type /Font /Subtype /Type1 /BaseFont /CMR10 /Encoding << /Type /Encoding /Differences [12 /fi /fl 11 /ff 14 /ffi /ffl 123 /endash] >> >> endobj',
      '9 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding /WinAnsiEncoding >> endobj',
      '10 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding 13 0 R >> endobj',
      '11 0 obj << /Type /Font /Subtype /TrueType /BaseFont /Arial >> endobj',
      '12 0 obj << /Type /Font /Subtype /Type1 /BaseFont /CMSY10 /FontDescriptor 14 0 R >> endobj',
      '13 0 obj << /Type /Encoding /BaseEncoding /MacRomanEncoding >> endobj',
      '14 0 obj << /Type /FontDescriptor /FontName /CMSY10 /FontFile 15 0 R >> endobj',
      `15 0 obj << /Length1 ${program.length} /Length2 0 /Length3 0 /Length ${program.length} >>\nstream\n${program}\nendstream\nendobj`,
    ]
    const bytes = pdfBytes(content, { fontDict: '/F1 5 0 R /F3 8 0 R /F4 9 0 R /F5 10 0 R /F6 11 0 R /F7 12 0 R', extra })
    expect((await extract('a.pdf', bytes)).text).toBe(want)
  }, 60000)

  test('font dictionaries inside an object stream still name their glyphs', async () => {
    const objects = '<< /Type /Font /Subtype /Type1 /Encoding << /Differences [12 /fi] >> >>'
    const head = '8 0 '
    const objStm = `16 0 obj << /Type /ObjStm /N 1 /First ${head.length} /Length ${head.length + objects.length} >>\nstream\n${head}${objects}\nendstream\nendobj`
    expect((await extract('a.pdf', pdfBytes('BT /F3 10 Tf (\\014le) Tj ET', { fontDict: '/F3 8 0 R', extra: [objStm] }))).text).toBe('file')
  }, 60000)

  test('a /Length that misses endstream is cut at the next endstream', async () => {
    const body = 'BT (long) Tj (er) Tj ( text) Tj ET'
    const pdf = Buffer.from(`%PDF-1.4\n4 0 obj << /Length 3 >>\nstream\n${body}\nendstream\nendobj\n`, 'latin1')
    expect((await extract('a.pdf', pdf)).text).toBe('longer text')
  }, 60000)

  test('DCTDecode only gives the no-text failure', async () => {
    const pdf = Buffer.from('%PDF-1.4\n4 0 obj << /Filter /DCTDecode /Length 4 >>\nstream\n\xff\xd8\xff\xe0\nendstream\nendobj\n', 'latin1')
    expect((await extract('a.pdf', pdf)).error).toMatch(NO_PDF_TEXT)
  }, 60000)

  test('a Flate stream past 16 MiB ends the extraction with the stream limit', async () => {
    const zeros = deflateSync(Buffer.alloc(17 << 20))
    const pdf = Buffer.concat([Buffer.from(`%PDF-1.4\n4 0 obj << /Filter /FlateDecode /Length ${zeros.length} >>\nstream\n`), zeros, Buffer.from('\nendstream\nendobj\n')])
    const r = await page.call('extract', 'a.pdf', b64(pdf))
    expect(r.error).toBe('PDF 流解压大小超出安全上限 (16 MB) / PDF stream decompressed size exceeds safety limit (16 MB)')
  }, 60000)

  test('a stream with trailing junk inflates on the second try; a broken one is dropped', async () => {
    const good = deflateSync(Buffer.from('BT (kept) Tj ET'))
    const pdf = Buffer.concat([
      Buffer.from('%PDF-1.4\n4 0 obj << /Filter /FlateDecode >>\nstream\n'), good, Buffer.from('  \r\n\nendstream\nendobj\n'),
      Buffer.from('5 0 obj << /Filter /FlateDecode >>\nstream\nnot zlib\nendstream\nendobj\n'),
    ])
    expect((await extract('a.pdf', pdf)).text).toBe('kept')
  }, 60000)
})

describe('damaged inputs', () => {
  // In place of a fuzzer for the page's readers: seeded byte changes and cut tails of the real files. Every
  // case must end with text or one of the bilingual failure texts, never with another exception.
  test.each(['doc.docx', 'doc.doc', 'doc.odt', 'doc.rtf', 'doc.pdf', 'doc-objstm.pdf', 'slides.pptx', 'slides.ppt', 'cp936.rtf'])('%s', async (name) => {
    const r = await page.call<{ ok: number; failed: number; odd: string[] }>('mutations', name, b64(fixture(name)), 39, 60)
    expect(r.error).toBeUndefined()
    expect(r.ok!.odd).toEqual([])
    expect(r.ok!.ok + r.ok!.failed).toBe(60)
  }, 120000)
})

describe('inputs built to make a scan go quadratic or deep end with their answers', () => {
  const many = (piece: string, n: number) => piece.repeat(n)
  test.each([
    ['pdf', 'streams without endstream', `%PDF-1.4\n${many('stream\n', 100000)}`, NO_PDF_TEXT],
    ['pdf', 'objects without endobj', `%PDF-1.4\n${many('1 0 obj /Resources 2 0 R ', 60000)}BT (t) Tj ET`, 't'],
    ['pdf', 'maps without their end', `%PDF-1.4\n${many('beginbfchar <01> ', 60000)} BT (m) Tj ET`, 'm'],
    ['pdf', 'arrays nested 200,000 deep', `%PDF-1.4\n4 0 obj << >>\nstream\nBT ${many('[', 200000)}(deep) Tj ET\nendstream\nendobj\n`, NO_PDF_TEXT],
    ['doc', 'script elements by the thousand', `<html><body>${many('<script>x</script>', 50000)}<p>end</p></body></html>`, 'end'],
  ])('%s: %s', async (kind, _, input, want) => {
    const r = await extract(`a.${kind}`, Buffer.from(input, 'latin1'))
    if (want instanceof RegExp) expect(r.error).toMatch(want)
    else expect(r.text).toBe(want)
  }, 120000)

  test('bare ampersands in a Word part', async () => {
    expect((await extract('a.docx', docx(para(many('&amp;&', 200000))))).text).toBe(many('&&', 200000))
  }, 120000)
})
