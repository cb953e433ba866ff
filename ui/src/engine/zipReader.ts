// In-page ZIP reader and XLSX workbook reader: the page holds the whole file in memory and never seeks.

export const ZIP_MAX_ENTRIES = 10000
export const ZIP_MAX_TOTAL = 64 * 1024 * 1024
export const ZIP_MAX_ENTRY = 16 * 1024 * 1024
const EOCD_WINDOW = 22 + 65535
const SHEET_MAX_ROWS = 100000
const SHEET_MAX_COLS = 512

export interface ZipEntry {
  relPath: string
  isDir: boolean
  size: number
  compressedSize: number
  crc32: number
  modifiedMs: number
  method: number
  localHeaderOffset: number
}

export interface ZipArchive {
  bytes: Uint8Array
  entries: ZipEntry[]
  byPath: Map<string, ZipEntry>
}

export interface WorkbookReadResult {
  sheetNames: string[]
  activeSheet: string
  rows: string[][]
}

// Entries whose general-purpose flag bit 0 is set: listed, but their bytes are ciphertext.
const encryptedEntries = new WeakSet<ZipEntry>()

const ZIP_FAMILY = ['zip', 'jar', 'war', 'ear', 'apk', 'aar', 'hap', 'app', 'nupkg', 'vsix', 'whl']

export function isZipFamilyPath(path: string): boolean {
  const p = String(path ?? '').trim()
  if (!p || p.includes('!/')) return false
  const dot = p.lastIndexOf('.')
  if (dot < 0) return false
  return ZIP_FAMILY.includes(p.slice(dot + 1).toLowerCase())
}

export function isWorkbookPath(path: string): boolean {
  return /\.(xlsx|xlsm)$/i.test(String(path ?? '').trim())
}

export const u16 = (b: Uint8Array, o: number): number => b[o] | (b[o + 1] << 8)
export const u32 = (b: Uint8Array, o: number): number => (b[o] | (b[o + 1] << 8) | (b[o + 2] << 16)) + b[o + 3] * 0x1000000

export function normalizeEntryPath(name: string): string | null {
  const p = name.replace(/\\/g, '/').replace(/^\/+/, '').replace(/\/+$/, '')
  if (!p || p.includes('\0')) return null
  for (const part of p.split('/')) if (part === '' || part === '.' || part === '..') return null
  return p
}

let gbDecoder: TextDecoder | null | undefined
let utf8Decoder: TextDecoder | null | undefined
function decoder(label: string): TextDecoder | null {
  try {
    return new TextDecoder(label)
  } catch {
    return null
  }
}

function decodeName(raw: Uint8Array, utf8Flag: boolean): string {
  if (utf8Decoder === undefined) utf8Decoder = decoder('utf-8')
  if (!utf8Flag) {
    if (gbDecoder === undefined) gbDecoder = decoder('gb18030')
    if (gbDecoder) return gbDecoder.decode(raw)
  }
  if (utf8Decoder) return utf8Decoder.decode(raw)
  let s = ''
  for (const b of raw) s += String.fromCharCode(b)
  return s
}

function dosTimeMs(date: number, time: number): number {
  const year = ((date >> 9) & 0x7f) + 1980
  const month = ((date >> 5) & 0x0f) || 1
  const day = (date & 0x1f) || 1
  return new Date(year, month - 1, day, (time >> 11) & 0x1f, (time >> 5) & 0x3f, 2 * (time & 0x1f)).getTime()
}

export function readZipDirectory(bytes: Uint8Array): ZipArchive {
  const n = bytes.length
  if (n < 22) throw new Error('无效的 ZIP 压缩包（文件过小）/ Invalid ZIP archive')
  let eocd = -1
  const stop = Math.max(0, n - EOCD_WINDOW)
  for (let p = n - 22; p >= stop; p--) {
    if (bytes[p] === 0x50 && bytes[p + 1] === 0x4b && bytes[p + 2] === 5 && bytes[p + 3] === 6 && p + 22 + u16(bytes, p + 20) <= n) {
      eocd = p
      break
    }
  }
  if (eocd < 0) throw new Error('无效的 ZIP 压缩包（未找到目录尾签名）/ Invalid ZIP archive (EOCD not found)')
  const count = u16(bytes, eocd + 10)
  const dirSize = u32(bytes, eocd + 12)
  const dirOffset = u32(bytes, eocd + 16)
  if (count > ZIP_MAX_ENTRIES) {
    throw new Error(`压缩包条目数 (${count}) 超出安全上限 (${ZIP_MAX_ENTRIES}) / Archive entry count (${count}) exceeds safety limit (${ZIP_MAX_ENTRIES})`)
  }
  if (dirOffset + dirSize > n) throw new Error('ZIP 中央目录偏移越界 / ZIP central directory out of bounds')
  const entries: ZipEntry[] = []
  const byPath = new Map<string, ZipEntry>()
  const dirEnd = dirOffset + dirSize
  let p = dirOffset
  let total = 0
  for (let i = 0; i < count && p + 46 <= dirEnd; i++) {
    if (u32(bytes, p) !== 0x02014b50) break
    const flags = u16(bytes, p + 8)
    const nameLen = u16(bytes, p + 28)
    const extraLen = u16(bytes, p + 30)
    const commentLen = u16(bytes, p + 32)
    const next = p + 46 + nameLen + extraLen + commentLen
    if (next > n) break
    const rawName = decodeName(bytes.subarray(p + 46, p + 46 + nameLen), (flags & 0x0800) !== 0)
    const relPath = normalizeEntryPath(rawName)
    if (relPath !== null) {
      const isDir = rawName.endsWith('/') || rawName.endsWith('\\')
      const size = isDir ? 0 : u32(bytes, p + 24)
      const entry: ZipEntry = {
        relPath,
        isDir,
        size,
        compressedSize: u32(bytes, p + 20),
        crc32: u32(bytes, p + 16),
        modifiedMs: dosTimeMs(u16(bytes, p + 14), u16(bytes, p + 12)),
        method: u16(bytes, p + 10),
        localHeaderOffset: u32(bytes, p + 42),
      }
      if (flags & 1) encryptedEntries.add(entry)
      if (!isDir) {
        total += size
        if (total > ZIP_MAX_TOTAL) throw new Error('压缩包解压总大小超出安全上限 (64 MB) / Archive total uncompressed size exceeds safety limit (64 MB)')
      }
      entries.push(entry)
      byPath.set(relPath, entry)
    }
    p = next
  }
  return { bytes, entries, byPath }
}

export class InflateLimitError extends Error {}

/** Inflates chunk by chunk and cancels the stream as soon as more than `cap` bytes came out. */
export async function inflateCapped(data: Uint8Array, format: 'deflate-raw' | 'deflate', cap: number, capError: () => Error): Promise<Uint8Array> {
  const ds = new DecompressionStream(format)
  const writer = ds.writable.getWriter()
  writer.write(data as Uint8Array<ArrayBuffer>).catch(() => {})
  writer.close().catch(() => {})
  const reader = ds.readable.getReader()
  const chunks: Uint8Array[] = []
  let total = 0
  for (;;) {
    const { done, value } = await reader.read()
    if (done) break
    total += value.length
    if (total > cap) {
      reader.cancel().catch(() => {})
      throw capError()
    }
    chunks.push(value)
  }
  if (chunks.length === 1) return chunks[0]
  const out = new Uint8Array(total)
  let o = 0
  for (const c of chunks) {
    out.set(c, o)
    o += c.length
  }
  return out
}

export function supportsDecompression(format: 'deflate-raw' | 'deflate'): boolean {
  try {
    if (typeof DecompressionStream === 'undefined') return false
    new DecompressionStream(format)
    return true
  } catch {
    return false
  }
}

export async function readZipEntry(archive: ZipArchive, path: string): Promise<Uint8Array> {
  const rel = normalizeEntryPath(String(path ?? ''))
  if (rel === null) throw new Error(`非法压缩包内路径 / Invalid archive entry path: ${path}`)
  const entry = archive.byPath.get(rel)
  if (!entry) throw new Error(`压缩包内未找到条目 / Archive entry not found: ${rel}`)
  if (entry.isDir) return new Uint8Array(0)
  if (encryptedEntries.has(entry)) throw new Error(`压缩包条目已加密 / Archive entry is encrypted: ${rel}`)
  if (entry.size > ZIP_MAX_ENTRY) throw new Error(`压缩包条目超过单文件大小上限 (16 MB) / Archive entry exceeds per-file size limit (16 MB): ${rel}`)
  const b = archive.bytes
  const lh = entry.localHeaderOffset
  if (lh + 30 > b.length || u32(b, lh) !== 0x04034b50) throw new Error(`ZIP 本地文件头损坏 / Corrupted ZIP local file header: ${rel}`)
  const start = lh + 30 + u16(b, lh + 26) + u16(b, lh + 28)
  const end = start + entry.compressedSize
  if (end > b.length) throw new Error(`ZIP 数据区越界 / ZIP entry data out of bounds: ${rel}`)
  const data = b.subarray(start, end)
  if (entry.method === 0) return data.slice()
  if (entry.method !== 8) {
    throw new Error(`不支持的 ZIP 压缩算法 (method=${entry.method}) / Unsupported ZIP compression method (method=${entry.method}): ${rel}`)
  }
  if (!supportsDecompression('deflate-raw')) throw new Error('当前运行环境不支持 deflate-raw 流解压 / Current runtime does not support deflate-raw stream decompression')
  const capError = () => new InflateLimitError('压缩包单文件解压大小超出安全上限 (16 MB) / Archive entry uncompressed size exceeds safety limit (16 MB)')
  try {
    return await inflateCapped(data, 'deflate-raw', ZIP_MAX_ENTRY, capError)
  } catch (e) {
    if (e instanceof InflateLimitError) throw e
    throw new Error(`ZIP 条目解压失败 / Failed to inflate ZIP entry: ${rel}`)
  }
}

// ---- Workbooks ----

type DateKind = 'none' | 'date' | 'time' | 'datetime' | 'elapsed'

const XML_FAILED = 'Excel 工作簿 XML 解析失败 / Failed to parse XLSX XML'
const REL_NS = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships'

function parseXml(text: string): Document {
  let doc: Document
  try {
    doc = new DOMParser().parseFromString(text, 'application/xml')
  } catch {
    throw new Error(XML_FAILED)
  }
  if (doc.getElementsByTagName('parsererror').length > 0) throw new Error(XML_FAILED)
  return doc
}

const utf8 = new TextDecoder('utf-8')
async function readXmlPart(archive: ZipArchive, path: string): Promise<Document | null> {
  if (!archive.byPath.has(path)) return null
  return parseXml(utf8.decode(await readZipEntry(archive, path)))
}

const byLocal = (root: Document | Element, name: string): Element[] => Array.from(root.getElementsByTagNameNS('*', name))

function resolveTarget(target: string): string {
  const t = target.replace(/\\/g, '/')
  const parts = t.startsWith('/') ? t.slice(1).split('/') : t.startsWith('xl/') ? t.split('/') : ['xl', ...t.split('/')]
  const out: string[] = []
  for (const part of parts) {
    if (part === '' || part === '.') continue
    if (part === '..') out.pop()
    else out.push(part)
  }
  return out.join('/')
}

export function classifyFormatCode(code: string): DateKind {
  const first = code.split(';')[0]
  if (/\[(h+|m+|s+)\]/i.test(first)) return 'elapsed'
  let blanked = ''
  for (let i = 0; i < first.length; i++) {
    const ch = first[i]
    if (ch === '"') {
      const end = first.indexOf('"', i + 1)
      i = end < 0 ? first.length : end
      blanked += ' '
    } else if (ch === '\\' || ch === '_' || ch === '*') {
      i++
      blanked += ' '
    } else if (ch === '[') {
      const end = first.indexOf(']', i + 1)
      i = end < 0 ? first.length : end
      blanked += ' '
    } else blanked += ch
  }
  let s = blanked.toLowerCase().split('general').join('')
  if (!s.trim()) return 'none'
  let ampm = false
  if (s.includes('am/pm') || s.includes('a/p')) {
    ampm = true
    s = s.split('am/pm').join('').split('a/p').join('')
  }
  const isDate = /[dy年月日]/.test(s) || s.includes('mmm') || /e(?![+-])/.test(s) || /[/\-.]m|m[/\-.]/.test(s)
  const isTime = ampm || /[hs时分秒]/.test(s) || s.includes('上午') || s.includes('下午')
  return isDate && isTime ? 'datetime' : isDate ? 'date' : isTime ? 'time' : 'none'
}

export function classifyBuiltinFormat(id: number): DateKind {
  if (id === 22) return 'datetime'
  if ((id >= 14 && id <= 17) || (id >= 27 && id <= 31) || id === 36 || (id >= 50 && id <= 54) || id === 57 || id === 58) return 'date'
  if ((id >= 18 && id <= 21) || (id >= 32 && id <= 35) || id === 45 || id === 47 || id === 55 || id === 56) return 'time'
  if (id === 46) return 'elapsed'
  return 'none'
}

const pad2 = (n: number) => String(n).padStart(2, '0')

export function renderSerial(raw: string, kind: DateKind, date1904: boolean): string {
  const v = Number(raw)
  if (!raw.trim() || !Number.isFinite(v)) return raw
  const hms = (t: number) => `${pad2(Math.floor(t / 3600))}:${pad2(Math.floor((t % 3600) / 60))}:${pad2(t % 60)}`
  if (kind === 'elapsed') return (v < 0 ? '-' : '') + hms(Math.round(Math.abs(v) * 86400))
  if (v < 0 || (kind !== 'time' && v > 2958466)) return raw
  let days = Math.floor(v)
  let secs = Math.round((v - days) * 86400)
  if (secs >= 86400) {
    days += 1
    secs -= 86400
  }
  const time = hms(secs)
  if (kind === 'time' || (v > 0 && v < 1)) return time
  let date: string
  if (!date1904 && days === 60) date = '1900-02-29'
  else if (!date1904 && days === 0) date = '1900-01-00'
  else {
    const base = date1904 ? Date.UTC(1904, 0, 1) : days > 60 ? Date.UTC(1899, 11, 30) : Date.UTC(1899, 11, 31)
    const d = new Date(base + days * 86400000)
    date = `${String(d.getUTCFullYear()).padStart(4, '0')}-${pad2(d.getUTCMonth() + 1)}-${pad2(d.getUTCDate())}`
  }
  return kind === 'datetime' ? `${date} ${time}` : date
}

function stringItemText(si: Element): string {
  let out = ''
  let any = false
  for (const t of byLocal(si, 't')) {
    let inPhonetic = false
    for (let a = t.parentElement; a && a !== si; a = a.parentElement) {
      if (a.localName === 'rPh') {
        inPhonetic = true
        break
      }
    }
    any = true
    if (!inPhonetic) out += t.textContent ?? ''
  }
  return any ? out : (si.textContent ?? '')
}

function columnOf(ref: string | null): number {
  if (!ref) return -1
  let col = 0
  let i = 0
  for (; i < ref.length; i++) {
    const c = ref.charCodeAt(i) | 0x20
    if (c < 0x61 || c > 0x7a) break
    col = col * 26 + (c - 0x60)
    if (col > 1e9) break
  }
  return i === 0 ? -1 : col - 1
}

export async function readWorkbook(bytes: Uint8Array, sheet?: string | null): Promise<WorkbookReadResult> {
  const archive = readZipDirectory(bytes)
  const sheets: { name: string; part: string }[] = []
  let date1904 = false
  const wb = await readXmlPart(archive, 'xl/workbook.xml')
  if (wb) {
    const rels = new Map<string, string>()
    const relDoc = await readXmlPart(archive, 'xl/_rels/workbook.xml.rels')
    if (relDoc) {
      for (const r of byLocal(relDoc, 'Relationship')) {
        const id = r.getAttribute('Id')
        const target = r.getAttribute('Target')
        if (id && target) rels.set(id, resolveTarget(target))
      }
    }
    const pr = byLocal(wb, 'workbookPr')[0]
    const d = pr?.getAttribute('date1904')
    date1904 = d === '1' || d === 'true'
    byLocal(wb, 'sheet').forEach((el, i) => {
      const name = (el.getAttribute('name') ?? '').trim() || `Sheet${i + 1}`
      const rid = el.getAttribute('r:id') ?? el.getAttributeNS(REL_NS, 'id')
      sheets.push({ name, part: (rid && rels.get(rid)) || `xl/worksheets/sheet${i + 1}.xml` })
    })
  }
  if (sheets.length === 0) {
    const parts = archive.entries.map((e) => e.relPath).filter((p) => /^xl\/worksheets\/sheet\d+\.xml$/i.test(p))
    parts.sort((a, b) => a.localeCompare(b))
    parts.forEach((part, i) => sheets.push({ name: `Sheet${i + 1}`, part }))
  }
  if (sheets.length === 0) throw new Error('未在 Excel 工作簿中找到有效工作表 / No worksheets found in XLSX workbook')
  const chosen = sheets.find((s) => sheet != null && s.name === sheet) ?? sheets[0]

  let styleKinds: DateKind[] = []
  try {
    const st = await readXmlPart(archive, 'xl/styles.xml')
    if (st) {
      const codes = new Map<number, string>()
      for (const f of byLocal(st, 'numFmt')) codes.set(Number(f.getAttribute('numFmtId')), f.getAttribute('formatCode') ?? '')
      const xfs = byLocal(st, 'cellXfs')[0]
      if (xfs) {
        for (const xf of Array.from(xfs.children)) {
          if (xf.localName !== 'xf') continue
          const id = Number(xf.getAttribute('numFmtId') ?? 0)
          const code = codes.get(id)
          styleKinds.push(code !== undefined ? classifyFormatCode(code) : classifyBuiltinFormat(id))
        }
      }
    }
  } catch {
    styleKinds = []
  }

  const shared: string[] = []
  const ss = await readXmlPart(archive, 'xl/sharedStrings.xml')
  if (ss) for (const si of byLocal(ss, 'si')) shared.push(stringItemText(si))

  if (!archive.byPath.has(chosen.part)) throw new Error(`压缩包内未找到条目 / Archive entry not found: ${chosen.part}`)
  const ctx: CellContext = { shared, styleKinds, date1904 }
  const sheetXml = utf8.decode(await readZipEntry(archive, chosen.part))
  const fast = scanSheetRows(sheetXml, ctx)
  const rows = fast ?? domSheetRows(parseXml(sheetXml), ctx)
  let width = 0
  for (const r of rows) if (r.length > width) width = r.length
  for (const r of rows) while (r.length < width) r.push('')
  return { sheetNames: sheets.map((s) => s.name), activeSheet: chosen.name, rows }
}

interface CellContext {
  shared: string[]
  styleKinds: DateKind[]
  date1904: boolean
}

function cellText(type: string, raw: string, style: string | null, ctx: CellContext): string {
  if (type === 's') return /^\d+$/.test(raw.trim()) && Number(raw) < ctx.shared.length ? ctx.shared[Number(raw)] : raw
  if (type === 'b') {
    const l = raw.toLowerCase()
    return l === '1' || l === 'true' ? 'TRUE' : 'FALSE'
  }
  if ((type === '' || type === 'n') && raw.trim() && style !== null && /^\d+$/.test(style)) {
    const kind = ctx.styleKinds[Number(style)]
    if (kind && kind !== 'none') return renderSerial(raw, kind, ctx.date1904)
  }
  return raw
}

function finishRow(row: string[], rows: string[][]) {
  while (row.length > 0 && row[row.length - 1] === '') row.pop()
  if (row.length > 0 && rows.length < SHEET_MAX_ROWS) rows.push(row)
}

function domSheetRows(sheetDoc: Document, ctx: CellContext): string[][] {
  const rows: string[][] = []
  const rowEls = sheetDoc.getElementsByTagNameNS('*', 'row')
  for (let ri = 0; ri < rowEls.length && rows.length < SHEET_MAX_ROWS; ri++) {
    const row: string[] = []
    let next = 0
    for (let c = rowEls[ri].firstElementChild; c; c = c.nextElementSibling) {
      if (c.localName !== 'c') continue
      let col = columnOf(c.getAttribute('r'))
      if (col < 0) col = next
      next = col + 1
      if (col >= SHEET_MAX_COLS) continue
      const type = c.getAttribute('t') ?? ''
      let text: string
      if (type === 'inlineStr') {
        const is = c.getElementsByTagNameNS('*', 'is')[0]
        text = is ? stringItemText(is) : ''
      } else {
        const v = c.getElementsByTagNameNS('*', 'v')[0]
        text = cellText(type, v ? (v.textContent ?? '') : '', c.getAttribute('s'), ctx)
      }
      while (row.length < col) row.push('')
      row[col] = text
    }
    finishRow(row, rows)
  }
  return rows
}

// ---- The sheet part without a DOM ----
// The page's XML parser spends seconds building a node per cell of a large sheet. This forward scan reads the
// same rows and checks well-formedness as it goes (names balanced, attributes quoted and unique, references
// and characters valid, prefixes declared, one root); anything it does not accept goes to the XML parser,
// which gives the rows or the parse failure.

const BAD_XML_CHAR = /[\x00-\x08\x0B\x0C\x0E-\x1F\uFFFE\uFFFF]|[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/
const NAME = /^[A-Za-z_\u00C0-\uFFEF][\w.\-:\u00B7\u00C0-\uFFEF]*$/

function decodeStrict(s: string): string | null {
  if (!s.includes('&')) return s
  let out = ''
  let i = 0
  for (;;) {
    const amp = s.indexOf('&', i)
    if (amp < 0) return out + s.slice(i)
    out += s.slice(i, amp)
    const semi = s.indexOf(';', amp)
    if (semi < 0) return null
    const name = s.slice(amp + 1, semi)
    const named: Record<string, string> = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'" }
    if (named[name] !== undefined) out += named[name]
    else {
      const m = /^#(?:x([0-9a-fA-F]+)|([0-9]+))$/.exec(name)
      if (!m) return null
      const cp = m[1] !== undefined ? parseInt(m[1], 16) : parseInt(m[2], 10)
      if (!(cp === 9 || cp === 10 || cp === 13 || (cp >= 0x20 && cp <= 0xd7ff) || (cp >= 0xe000 && cp <= 0xfffd) || (cp >= 0x10000 && cp <= 0x10ffff))) return null
      out += String.fromCodePoint(cp)
    }
    i = semi + 1
  }
}

function attrOf(attrs: [string, string][], name: string): string | null {
  for (const a of attrs) if (a[0] === name) return a[1]
  return null
}

const localOf = (q: string) => q.slice(q.lastIndexOf(':') + 1)

function scanSheetRows(xml: string, ctx: CellContext): string[][] | null {
  if (BAD_XML_CHAR.test(xml)) return null
  const rows: string[][] = []
  const stack: string[] = []
  const prefixes = new Set(['xml', 'xmlns'])
  const goodNames = new Set<string>()
  let rootSeen = false
  // Cell state: the open row and cell, their depths, and what the cell's text is gathered from.
  let row: string[] | null = null
  let rowDepth = -1
  let next = 0
  let cellDepth = -1
  let cellCol = -1
  let cellType = ''
  let cellStyle: string | null = null
  let vDepth = -1
  let vText: string | null = null
  let isDepth = -1
  let isAll = ''
  let isT = ''
  let tSeen = false
  let isSeen = false
  let tDepth = -1
  let rphDepth = -1
  const addText = (t: string) => {
    if (vDepth >= 0) vText += t
    if (isDepth >= 0) {
      isAll += t
      if (tDepth >= 0 && rphDepth < 0) isT += t
    }
  }
  let i = xml.charCodeAt(0) === 0xfeff ? 1 : 0
  const n = xml.length
  while (i < n) {
    const lt = xml.indexOf('<', i)
    const end = lt < 0 ? n : lt
    if (end > i) {
      const raw = xml.slice(i, end)
      if (stack.length === 0) {
        if (raw.trim()) return null
      } else {
        if (raw.includes(']]>')) return null
        if (vDepth >= 0 || isDepth >= 0) {
          const t = decodeStrict(raw)
          if (t === null) return null
          addText(t)
        } else if (raw.includes('&') && decodeStrict(raw) === null) return null
      }
    }
    if (lt < 0) break
    if (xml.startsWith('<!--', lt)) {
      const e = xml.indexOf('-->', lt + 4)
      if (e < 0 || xml.slice(lt + 4, e).includes('--')) return null
      i = e + 3
      continue
    }
    if (xml.startsWith('<![CDATA[', lt)) {
      const e = xml.indexOf(']]>', lt + 9)
      if (e < 0 || stack.length === 0) return null
      addText(xml.slice(lt + 9, e))
      i = e + 3
      continue
    }
    if (xml.startsWith('<?', lt)) {
      const e = xml.indexOf('?>', lt + 2)
      if (e < 0) return null
      i = e + 2
      continue
    }
    if (xml[lt + 1] === '!') return null // a document type declaration: left to the XML parser
    if (xml[lt + 1] === '/') {
      const gt = xml.indexOf('>', lt + 2)
      if (gt < 0) return null
      const name = xml.slice(lt + 2, gt).trimEnd()
      if (stack.pop() !== name) return null
      const depth = stack.length
      if (depth === vDepth) vDepth = -1
      else if (depth === tDepth) tDepth = -1
      else if (depth === rphDepth) rphDepth = -1
      else if (depth === isDepth) isDepth = -1
      else if (depth === cellDepth) {
        cellDepth = -1
        if (row && cellCol < SHEET_MAX_COLS) {
          const text = cellType === 'inlineStr' ? (tSeen ? isT : isAll) : cellText(cellType, vText ?? '', cellStyle, ctx)
          while (row.length < cellCol) row.push('')
          row[cellCol] = text
        }
      } else if (depth === rowDepth) {
        finishRow(row!, rows)
        row = null
        rowDepth = -1
      }
      i = gt + 1
      continue
    }
    // A start tag: its name, then quoted attributes, up to ">" or "/>".
    // A ">" may sit inside a quoted value: the attributes are walked to the real end.
    let tagEnd: number
    let p = lt + 1
    for (let c = xml.charCodeAt(p); p < n && c !== 0x3e && c !== 0x2f && c > 0x20; c = xml.charCodeAt(++p));
    const qname = xml.slice(lt + 1, p)
    if (!goodNames.has(qname)) {
      if (!NAME.test(qname)) return null
      goodNames.add(qname)
    }
    const attrs: [string, string][] = []
    for (;;) {
      const ws = p
      while (p < n && xml.charCodeAt(p) <= 0x20) p++
      const c = xml.charCodeAt(p)
      if (p === ws || c === 0x3e || c === 0x2f) break
      const ns = p
      for (let d = c; p < n && d !== 0x3d && d > 0x20 && d !== 0x3e && d !== 0x2f; d = xml.charCodeAt(++p));
      const an = xml.slice(ns, p)
      if (!goodNames.has(an)) {
        if (!NAME.test(an)) return null
        goodNames.add(an)
      }
      while (p < n && xml.charCodeAt(p) <= 0x20) p++
      if (xml.charCodeAt(p) !== 0x3d) return null
      p++
      while (p < n && xml.charCodeAt(p) <= 0x20) p++
      const q = xml[p]
      if (q !== '"' && q !== "'") return null
      const ve = xml.indexOf(q, p + 1)
      if (ve < 0) return null
      const rawValue = xml.slice(p + 1, ve)
      if (rawValue.includes('<')) return null
      const value = decodeStrict(rawValue)
      if (value === null) return null
      for (const a of attrs) if (a[0] === an) return null
      attrs.push([an, value])
      p = ve + 1
    }
    let selfClosing = false
    if (xml[p] === '/' && xml[p + 1] === '>') {
      selfClosing = true
      tagEnd = p + 1
    } else if (xml[p] === '>') tagEnd = p
    else return null
    if (stack.length === 0) {
      if (rootSeen) return null
      rootSeen = true
    }
    for (const [an] of attrs) if (an.startsWith('xmlns:')) prefixes.add(an.slice(6))
    const colon = qname.indexOf(':')
    if (colon >= 0 && !prefixes.has(qname.slice(0, colon))) return null
    for (const [an] of attrs) if (an.includes(':') && !prefixes.has(an.slice(0, an.indexOf(':')))) return null
    const local = localOf(qname)
    const depth = stack.length
    if (local === 'row' && row === null) {
      if (!selfClosing) {
        row = []
        rowDepth = depth
        next = 0
      }
    } else if (local === 'c' && row !== null && depth === rowDepth + 1) {
      let col = columnOf(attrOf(attrs, 'r'))
      if (col < 0) col = next
      next = col + 1
      cellCol = col
      cellType = attrOf(attrs, 't') ?? ''
      cellStyle = attrOf(attrs, 's')
      vText = null
      isDepth = -1
      tSeen = false
      isSeen = false
      isAll = ''
      isT = ''
      if (selfClosing) {
        if (col < SHEET_MAX_COLS) {
          const text = cellType === 'inlineStr' ? '' : cellText(cellType, '', cellStyle, ctx)
          while (row.length < col) row.push('')
          row[col] = text
        }
      } else cellDepth = depth
    } else if (cellDepth >= 0 && local === 'v' && vText === null && cellType !== 'inlineStr') {
      vText = ''
      if (!selfClosing) vDepth = depth
    } else if (cellDepth >= 0 && local === 'is' && !isSeen && cellType === 'inlineStr') {
      isSeen = true
      if (!selfClosing) isDepth = depth
    } else if (isDepth >= 0 && local === 'rPh' && rphDepth < 0) {
      if (!selfClosing) rphDepth = depth
    } else if (isDepth >= 0 && local === 't' && tDepth < 0) {
      tSeen = true
      if (!selfClosing) tDepth = depth
    }
    if (!selfClosing) stack.push(qname)
    i = tagEnd + 1
  }
  if (stack.length || !rootSeen) return null
  return rows
}
