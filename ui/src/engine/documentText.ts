// In-page document text extraction: kinds, notes, the office XML and ODF walkers, RTF, and the package walks.
import { readZipDirectory, readZipEntry, type ZipArchive } from './zipReader'
import { extractPdfText } from './pdfText'
import { legacyWordText, legacyPresentationText } from './legacyOffice'

export type DocumentKind = 'docx' | 'doc' | 'odt' | 'pptx' | 'ppt' | 'odp' | 'rtf' | 'pdf'

export interface DocumentExtraction {
  format: DocumentKind
  text: string
}

export const MAX_TEXT = 8000000
const MAX_PACKAGE_XML = 48 * 1024 * 1024
const TRUNCATION_NOTE = '[截断：提取文本超过 800 万字符 / truncated at 8,000,000 characters]'

const KINDS: Record<string, DocumentKind> = {
  docx: 'docx', docm: 'docx', dotx: 'docx', dotm: 'docx',
  doc: 'doc', dot: 'doc',
  odt: 'odt', ott: 'odt',
  pptx: 'pptx', pptm: 'pptx', potx: 'pptx',
  ppt: 'ppt', pps: 'ppt', pot: 'ppt',
  odp: 'odp', otp: 'odp',
  rtf: 'rtf',
  pdf: 'pdf',
}

function lastComponent(path: string): string {
  const parts = String(path ?? '').split(/[\\/]/)
  return parts[parts.length - 1]
}

export function documentKind(path: string): DocumentKind | null {
  const name = lastComponent(path)
  const dot = name.lastIndexOf('.')
  if (dot < 0) return null
  return KINDS[name.slice(dot + 1).toLowerCase()] ?? null
}

export function isDocumentPath(path: string): boolean {
  return documentKind(path) !== null
}

export function documentTextFileName(path: string): string {
  let name = lastComponent(path)
  const dot = name.lastIndexOf('.')
  if (dot >= 0 && KINDS[name.slice(dot + 1).toLowerCase()]) name = name.slice(0, dot)
  return name ? `${name}.txt` : 'document.txt'
}

const NOTES: Record<DocumentKind, [string, string]> = {
  docx: ['Word 正文（已提取表格、页眉页脚与批注，按接受修订处理，不含图片）', 'Word body (tables, headers/footers & comments included; revisions accepted; images excluded)'],
  doc: ['已提取旧版 Word (.doc) 正文（只读，不含页眉页脚与图片）', 'Legacy Word (.doc) body text extracted read-only (headers, footers, and images are not included)'],
  pptx: ['已提取演示文稿幻灯片正文（只读，不含图片与版式）', 'PowerPoint slide text extracted read-only (pictures and layout are not included)'],
  ppt: ['已提取旧版 PowerPoint (.ppt) 幻灯片正文（只读，不含图片与版式）', 'Legacy PowerPoint (.ppt) slide text extracted read-only (pictures and layout are not included)'],
  odt: ['已提取 ODT 正文（只读，不含图片）', 'ODT body text extracted read-only (images are not included)'],
  odp: ['已提取 ODP 幻灯片正文（只读，不含图片）', 'ODP slide text extracted read-only (images are not included)'],
  rtf: ['已提取 RTF 正文（只读，不含图片与页眉页脚）', 'RTF body text extracted read-only (images, headers, and footers are not included)'],
  pdf: ['已提取 PDF 文本层（只读，不含图片与版式；扫描件或加密文件可能无法提取）', 'PDF text layer extracted read-only (images and layout are not included; scanned or encrypted files may not extract)'],
}

export function documentNote(kind: DocumentKind, english: boolean): string {
  const n = NOTES[kind]
  return n ? n[english ? 1 : 0] : ''
}

/** CR LF and CR become LF, lines lose trailing whitespace, at most two blank lines in a row, trimmed. */
export function foldText(text: string): string {
  const lines = text.replace(/\r\n?/g, '\n').split('\n')
  const out: string[] = []
  let blanks = 0
  for (const raw of lines) {
    const line = raw.replace(/\s+$/, '')
    if (line === '') {
      blanks++
      if (blanks > 2) continue
    } else blanks = 0
    out.push(line)
  }
  return out.join('\n').trim()
}

export function capText(text: string): string {
  return text.length > MAX_TEXT ? `${text.slice(0, MAX_TEXT)}\n\n${TRUNCATION_NOTE}` : text
}

// ---- The markup scan ----

export function decodeEntities(s: string): string {
  if (!s.includes('&')) return s
  let out = ''
  let i = 0
  for (;;) {
    const amp = s.indexOf('&', i)
    if (amp < 0) return out + s.slice(i)
    out += s.slice(i, amp)
    // The ";" is looked for among the next 15 characters only, so that many bare "&" stay linear.
    const near = s.slice(amp + 1, amp + 16).indexOf(';')
    const semi = near < 0 ? -1 : amp + 1 + near
    let ch: string | null = null
    if (semi > amp) ch = charReference(s.slice(amp + 1, semi))
    if (ch !== null) {
      out += ch
      i = semi + 1
    } else {
      out += '&'
      i = amp + 1
    }
  }
}

function charReference(name: string): string | null {
  let cp: number
  if (/^#[xX][0-9a-fA-F]+$/.test(name)) cp = parseInt(name.slice(2), 16)
  else if (/^#[0-9]+$/.test(name)) cp = parseInt(name.slice(1), 10)
  else return ({ amp: '&', lt: '<', gt: '>', quot: '"', apos: "'" } as Record<string, string>)[name] ?? null
  if (!(cp <= 0x10ffff) || (cp >= 0xd800 && cp <= 0xdfff)) return null
  return String.fromCodePoint(cp)
}

/** Index of the ">" closing the tag that starts at `lt`, outside quotes; -1 when there is none. */
function tagEnd(s: string, lt: number): number {
  let q = ''
  for (let i = lt + 1; i < s.length; i++) {
    const c = s[i]
    if (q) {
      if (c === q) q = ''
    } else if (c === '"' || c === "'") q = c
    else if (c === '>') return i
  }
  return -1
}

interface Tag {
  name: string
  end: boolean
  selfClosing: boolean
  content: string
}

function parseTag(content: string): Tag {
  const t = content.trim()
  const first = t.split(/\s/, 1)[0].replace(/^\/+|\/+$/g, '')
  const colon = first.lastIndexOf(':')
  return { name: colon >= 0 ? first.slice(colon + 1) : first, end: t.startsWith('/'), selfClosing: t.endsWith('/'), content: t }
}

type Token = { kind: 'text'; text: string } | { kind: 'cdata'; text: string; closed: boolean } | { kind: 'tag'; tag: Tag; after: number }

/** The shared forward scan; `visit` returns a new position to jump to, or false to stop. */
function scanMarkup(s: string, visit: (tok: Token, pos: number) => number | false | void): void {
  let i = 0
  while (i < s.length && s.charCodeAt(i) === 0xfeff) i++
  while (i < s.length) {
    if (s.startsWith('<!--', i)) {
      const e = s.indexOf('-->', i + 4)
      if (e < 0) return
      i = e + 3
    } else if (s.startsWith('<![CDATA[', i)) {
      const e = s.indexOf(']]>', i + 9)
      if (e < 0) {
        visit({ kind: 'cdata', text: s.slice(i + 9), closed: false }, i)
        return
      }
      if (visit({ kind: 'cdata', text: s.slice(i + 9, e), closed: true }, i) === false) return
      i = e + 3
    } else if (s[i] === '<') {
      const e = tagEnd(s, i)
      if (e < 0) return
      const raw = s.slice(i + 1, e)
      if (raw.startsWith('?') || raw.startsWith('!')) {
        i = e + 1
        continue
      }
      const r = visit({ kind: 'tag', tag: parseTag(raw), after: e + 1 }, i)
      if (r === false) return
      i = typeof r === 'number' ? r : e + 1
    } else {
      let e = s.indexOf('<', i)
      if (e < 0) e = s.length
      if (visit({ kind: 'text', text: s.slice(i, e) }, i) === false) return
      i = e
    }
  }
}

const trimSpaces = (s: string) => s.replace(/ +$/, '')

/** Office XML walker (Word and DrawingML parts): text only from `t` elements. */
export function officeXmlText(xml: string): string {
  let out = ''
  let dels = 0
  let fallbacks = 0
  let cells = 0
  scanMarkup(xml, (tok) => {
    if (out.length > MAX_TEXT) return false
    if (tok.kind !== 'tag') return
    const { name, end, selfClosing } = tok.tag
    if (name === 'del' || name === 'Fallback') {
      const d = end ? -1 : selfClosing ? 0 : 1
      if (name === 'del') dels = Math.max(0, dels + d)
      else fallbacks = Math.max(0, fallbacks + d)
      return
    }
    const skipping = dels > 0 || fallbacks > 0
    if (name === 'tc' || name === 'table-cell') {
      if (end) {
        cells = Math.max(0, cells - 1)
        if (!skipping) out = trimSpaces(out) + '\t'
      } else if (!selfClosing) cells++
      return
    }
    if (skipping) return
    if (end) {
      if (name === 'tr' || name === 'table-row') out = trimSpaces(out) + '\n'
      else if (name === 'p' || name === 'h') out += cells > 0 ? ' ' : '\n'
      return
    }
    if (name === 'tab') out += '\t'
    else if (name === 'br' || name === 'cr') out += '\n'
    // An empty paragraph written <w:p/> is the blank line that <w:p></w:p> is.
    else if ((name === 'p' || name === 'h') && selfClosing) out += cells > 0 ? ' ' : '\n'
    else if (name === 't' && !selfClosing) {
      const r = readTText(xml, tok.after)
      out += r.text
      return r.next
    }
  })
  return out
}

function readTText(s: string, from: number): { text: string; next: number } {
  let i = from
  let end = -1
  let next = s.length
  while (i < s.length - 1) {
    if (s.startsWith('<![CDATA[', i)) {
      const e = s.indexOf(']]>', i + 9)
      if (e < 0) break
      i = e + 3
      continue
    }
    if (s[i] === '<' && s[i + 1] === '/') {
      const e = tagEnd(s, i)
      if (e < 0) break
      {
        const name = parseTag(s.slice(i + 1, e)).name
        if (name === 't') {
          end = i
          next = e + 1
          break
        }
      }
    }
    i = s.indexOf('<', i + 1)
    if (i < 0) break
  }
  let text = end < 0 ? s.slice(from) : s.slice(from, end)
  text = text.replace(/^\ufeff+|\ufeff+$/g, '')
  return { text: decodeWithCdata(text), next }
}

function decodeWithCdata(text: string): string {
  if (!text.includes('<![CDATA[')) return decodeEntities(text)
  let out = ''
  let i = 0
  for (;;) {
    const c = text.indexOf('<![CDATA[', i)
    if (c < 0) return out + decodeEntities(text.slice(i))
    out += decodeEntities(text.slice(i, c))
    const e = text.indexOf(']]>', c + 9)
    if (e < 0) return out + text.slice(c + 9)
    out += text.slice(c + 9, e)
    i = e + 3
  }
}

/** ODF walker (content.xml of odt and odp). */
export function odfText(xml: string): string {
  let out = ''
  let paras = 0
  let dels = 0
  let cells = 0
  scanMarkup(xml, (tok) => {
    if (out.length > MAX_TEXT) return false
    if (tok.kind === 'text' || tok.kind === 'cdata') {
      if (paras > 0 && dels === 0) out += tok.kind === 'text' ? decodeEntities(tok.text) : tok.text
      return
    }
    const { name, end, selfClosing, content } = tok.tag
    if (name === 'deletion' || name === 'tracked-deletion') {
      if (end) dels = Math.max(0, dels - 1)
      else if (!selfClosing) dels++
      return
    }
    if (name === 'p' || name === 'h') {
      if (end || selfClosing) {
        if (end) paras = Math.max(0, paras - 1)
        if (dels === 0) out += cells > 0 ? ' ' : '\n'
      } else paras++
      return
    }
    if (name === 'table-cell') {
      if (end) {
        cells = Math.max(0, cells - 1)
        if (dels === 0) out = trimSpaces(out) + '\t'
      } else if (!selfClosing) cells++
      return
    }
    if (end) {
      if (name === 'table-row' && dels === 0) out = trimSpaces(out) + '\n'
      return
    }
    if (dels > 0) return
    if (name === 'tab') out += '\t'
    else if (name === 'line-break') out += '\n'
    else if (name === 's') {
      const m = /(?:^|\s)(?:text:)?c\s*=\s*["']\s*(\d+)/.exec(content)
      const n = m ? Math.min(200, Math.max(1, parseInt(m[1], 10))) : 1
      out += ' '.repeat(n)
    }
  })
  return out
}

// ---- RTF ----

const RTF_SKIP = new Set([
  'fonttbl', 'colortbl', 'stylesheet', 'info', 'pict', 'object', 'objdata', 'datastore', 'themedata', 'latentstyles',
  'listtable', 'listoverridetable', 'revtbl', 'xmlnstbl', 'colorschememapping', 'wgrffmtfilter', 'pnseclvl', 'fldinst',
  'generator', 'header', 'footer', 'headerf', 'headerl', 'headerr', 'footerf', 'footerl', 'footerr', 'footnote',
  'nonshppict', 'shppict',
])

function rtfDecoder(cpg: number): TextDecoder {
  const label = cpg === 936 || cpg === 54936 ? 'gb18030' : cpg === 950 ? 'big5' : cpg === 932 ? 'shift_jis' : cpg === 949 ? 'euc-kr' : cpg === 65001 ? 'utf-8' : 'windows-1252'
  try {
    return new TextDecoder(label)
  } catch {
    return new TextDecoder('windows-1252')
  }
}

const isLetter = (c: number) => (c >= 0x41 && c <= 0x5a) || (c >= 0x61 && c <= 0x7a)
const isDigit = (c: number) => c >= 0x30 && c <= 0x39

export function rtfText(b: Uint8Array): string {
  if (b.length < 5 || b[0] !== 0x7b || b[1] !== 0x5c) throw new Error('不是有效的 RTF / Not a valid RTF document')
  let head = ''
  for (let i = 0; i < Math.min(4096, b.length); i++) head += String.fromCharCode(b[i])
  const m = /\\ansicpg(\d+)/.exec(head)
  const dec = rtfDecoder(m ? parseInt(m[1], 10) : 1252)
  let out = ''
  let pending: number[] = []
  const flush = () => {
    if (pending.length) {
      out += dec.decode(new Uint8Array(pending))
      pending = []
    }
  }
  const emit = (s: string) => {
    flush()
    out += s
  }
  let highSurrogate = -1
  const emitUnit = (u: number) => {
    if (u >= 0xd800 && u <= 0xdbff) {
      highSurrogate = u
      return
    }
    if (u >= 0xdc00 && u <= 0xdfff) {
      if (highSurrogate >= 0) emit(String.fromCharCode(highSurrogate, u))
      highSurrogate = -1
      return
    }
    highSurrogate = -1
    emit(String.fromCharCode(u))
  }
  const stack: { skip: boolean; uc: number }[] = []
  let skip = false
  let uc = 1
  let fallback = 0 // characters still to be skipped after a \u
  let i = 0
  const n = b.length
  while (i < n && out.length + pending.length <= MAX_TEXT) {
    const c = b[i]
    if (c === 0x7b) {
      stack.push({ skip, uc })
      fallback = 0
      i++
      let j = i
      while (j < n && (b[j] === 0x20 || b[j] === 0x09 || b[j] === 0x0d || b[j] === 0x0a)) j++
      if (!skip && b[j] === 0x5c) {
        if (b[j + 1] === 0x2a) skip = true
        else {
          let k = j + 1
          while (k < n && isLetter(b[k])) k++
          let word = ''
          for (let x = j + 1; x < k; x++) word += String.fromCharCode(b[x])
          if (RTF_SKIP.has(word)) skip = true
        }
      }
      continue
    }
    if (c === 0x7d) {
      const top = stack.pop()
      if (top) {
        skip = top.skip
        uc = top.uc
      }
      fallback = 0
      i++
      continue
    }
    if (c === 0x0d || c === 0x0a) {
      i++
      continue
    }
    if (c === 0x5c) {
      const d = b[i + 1]
      if (d === undefined) break
      if (isLetter(d)) {
        let k = i + 1
        while (k < n && isLetter(b[k])) k++
        let word = ''
        for (let x = i + 1; x < k; x++) word += String.fromCharCode(b[x])
        let neg = false
        if (b[k] === 0x2d && isDigit(b[k + 1])) {
          neg = true
          k++
        }
        let hasParam = false
        let param = 0
        while (k < n && isDigit(b[k])) {
          hasParam = true
          if (param < 1e9) param = param * 10 + (b[k] - 0x30)
          k++
        }
        if (neg) param = -param
        if (b[k] === 0x20) k++
        i = k
        if (word === 'bin') {
          // A negative count would move the reader back and loop: skip max(n, 0), at most what is left.
          i = Math.min(n, i + Math.max(hasParam ? param : 0, 0))
          continue
        }
        if (word === 'uc') {
          uc = Math.max(hasParam ? param : 0, 0)
          continue
        }
        if (fallback > 0) {
          fallback--
          continue
        }
        if (skip) continue
        if (word === 'par' || word === 'line' || word === 'row') emit('\n')
        else if (word === 'tab') emit('\t')
        else if (word === 'u' && hasParam) {
          emitUnit(param < 0 ? param + 65536 : param & 0xffff)
          fallback = uc
        }
        continue
      }
      // Control symbols.
      if (d === 0x27) {
        const hex = String.fromCharCode(b[i + 2] ?? 0, b[i + 3] ?? 0)
        i += 4
        if (fallback > 0) {
          fallback--
          continue
        }
        if (!skip && /^[0-9a-fA-F]{2}$/.test(hex)) {
          pending.push(parseInt(hex, 16))
        }
        continue
      }
      i += 2
      if (fallback > 0) {
        fallback--
        continue
      }
      if (skip) continue
      if (d === 0x5c || d === 0x7b || d === 0x7d) emit(String.fromCharCode(d))
      else if (d === 0x7e) emit('\u00a0')
      else if (d === 0x2d || d === 0x5f) emit('-')
      continue
    }
    i++
    if (fallback > 0) {
      fallback--
      continue
    }
    if (!skip) pending.push(c)
  }
  flush()
  return out
}

// ---- Packages ----

const PACKAGE_LIMIT = '文档 XML 解压体积超出安全上限 (48 MB) / Document XML decompressed size exceeds safety limit (48 MB)'

class PackageReader {
  private total = 0
  private lower = new Map<string, string>()
  constructor(readonly archive: ZipArchive) {
    for (const e of archive.entries) if (!e.isDir && !this.lower.has(e.relPath.toLowerCase())) this.lower.set(e.relPath.toLowerCase(), e.relPath)
  }
  find(path: string): string | undefined {
    return this.archive.byPath.has(path) && !this.archive.byPath.get(path)!.isDir ? path : this.lower.get(path.toLowerCase())
  }
  paths(): string[] {
    return this.archive.entries.filter((e) => !e.isDir).map((e) => e.relPath)
  }
  async text(path: string): Promise<string> {
    const bytes = await readZipEntry(this.archive, path)
    this.total += bytes.length
    if (this.total > MAX_PACKAGE_XML) throw new Error(`${PACKAGE_LIMIT}: ${path}`)
    return new TextDecoder('utf-8').decode(bytes)
  }
}

const missing = (part: string) => new Error(`文档压缩包中缺少 ${part} / Document package is missing ${part}`)

export async function wordPackageText(bytes: Uint8Array): Promise<string> {
  const pkg = new PackageReader(readZipDirectory(bytes))
  const main = pkg.find('word/document.xml')
  if (!main) throw missing('word/document.xml')
  let text = foldText(officeXmlText(await pkg.text(main)))
  const ordinal = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0)
  for (const [prefix, heading] of [['word/header', '--- Headers ---'], ['word/footer', '--- Footers ---']]) {
    const parts = pkg.paths().filter((p) => p.toLowerCase().startsWith(prefix) && p.toLowerCase().endsWith('.xml')).sort(ordinal)
    const texts: string[] = []
    for (const p of parts) {
      const t = foldText(officeXmlText(await pkg.text(p)))
      if (t) texts.push(t)
    }
    if (texts.length) text += `\n\n${heading}\n${texts.join('\n')}`
  }
  const comments = pkg.find('word/comments.xml')
  if (comments) {
    const t = foldText(officeXmlText(await pkg.text(comments)))
    if (t) text += `\n\n--- Comments ---\n${t}`
  }
  return text
}

export async function presentationPackageText(bytes: Uint8Array): Promise<string> {
  const pkg = new PackageReader(readZipDirectory(bytes))
  const slides: { n: number; path: string }[] = []
  const notes = new Map<number, string>()
  for (const p of pkg.paths()) {
    const s = /^ppt\/slides\/slide(\d+)\.xml$/i.exec(p)
    if (s) slides.push({ n: parseInt(s[1], 10), path: p })
    const m = /^ppt\/notesSlides\/notesSlide(\d+)\.xml$/i.exec(p)
    if (m && !notes.has(parseInt(m[1], 10))) notes.set(parseInt(m[1], 10), p)
  }
  if (slides.length === 0) throw new Error('演示文稿中没有幻灯片正文 / Presentation has no slide text')
  slides.sort((a, b) => a.n - b.n)
  const texts: string[] = []
  let length = 0
  for (const s of slides) {
    let t = foldText(officeXmlText(await pkg.text(s.path)))
    const np = notes.get(s.n)
    if (np) {
      const nt = foldText(officeXmlText(await pkg.text(np)))
      if (nt) t = t ? `${t}\n[Notes] ${nt}` : `[Notes] ${nt}`
    }
    if (!t) continue
    const sep = texts.length ? 1 : 0
    if (length + sep + t.length > MAX_TEXT) {
      const room = MAX_TEXT - length - sep
      if (room > 0) texts.push(t.slice(0, room))
      break
    }
    texts.push(t)
    length += sep + t.length
  }
  return texts.join('\n')
}

async function odfPackageText(bytes: Uint8Array): Promise<string> {
  const archive = readZipDirectory(bytes)
  const pkg = new PackageReader(archive)
  const content = pkg.find('content.xml')
  if (!content) throw new Error('文档压缩包中缺少 content.xml / Document package is missing content.xml')
  return odfText(await pkg.text(content))
}

export const NO_PDF_TEXT =
  'PDF 中没有可提取的文本层，可能是扫描件、已加密，或使用了尚未支持的字体编码。请改用十六进制对比，或另存为 DOCX。 / This PDF has no extractable text layer (it may be scanned, encrypted, or use an unsupported font encoding). Use Hex Compare or save as DOCX.'

export async function extractDocumentText(fileName: string, bytes: Uint8Array): Promise<DocumentExtraction | null> {
  const kind = documentKind(fileName)
  if (!kind) return null
  let text: string
  switch (kind) {
    case 'docx':
      text = await wordPackageText(bytes)
      break
    case 'doc':
      text = await legacyWordText(bytes)
      break
    case 'pptx':
      text = await presentationPackageText(bytes)
      break
    case 'ppt':
      text = await legacyPresentationText(bytes)
      break
    case 'odt':
    case 'odp':
      text = await odfPackageText(bytes)
      break
    case 'rtf':
      text = rtfText(bytes)
      break
    case 'pdf':
      text = await extractPdfText(bytes)
      if (!text.trim()) throw new Error(NO_PDF_TEXT)
      break
  }
  return { format: kind, text: capText(foldText(text)) }
}
