// Legacy binary Office formats in the page: compound files, Word 97-2003, PowerPoint 97-2003, and the HTML
// and XML pages that are often saved under a Word name.
import { u16, u32 } from './zipReader'
import { MAX_TEXT, foldText, officeXmlText, rtfText, wordPackageText, presentationPackageText, decodeEntities } from './documentText'

const STREAM_LIMIT = 32 * 1024 * 1024
const END_OF_CHAIN = 0xfffffffa
const STREAM_TOO_BIG = 'OLE2/CFBF 流体积超出安全上限 (32 MB) / CFBF stream size exceeds safety limit (32 MB)'

interface DirEntry {
  name: string
  type: number
  left: number
  right: number
  child: number
  start: number
  size: number
}

export class CompoundFile {
  private readonly sectorSize: number
  private readonly miniSectorSize: number
  private readonly miniCutoff: number
  private readonly fat: Uint32Array
  private miniFat: Uint32Array | null = null
  private miniStream: Uint8Array | null = null
  readonly entries: DirEntry[] = []

  constructor(private readonly b: Uint8Array) {
    const magic = [0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1]
    if (b.length < 512 || magic.some((m, i) => b[i] !== m)) throw new Error('不是有效的 OLE2 / CFBF 复合文档 / Not a valid OLE2 / CFBF compound file')
    if (u16(b, 28) !== 0xfffe) throw new Error('不支持的 OLE2 / CFBF 字节序 / Unsupported CFBF byte order')
    const shift = u16(b, 30)
    if (shift !== 9 && shift !== 12) throw new Error(`无效的 CFBF 扇区大小移位 (${shift}) / Invalid CFBF sector shift (${shift})`)
    const miniShift = u16(b, 32)
    if (miniShift < 4 || miniShift >= shift) throw new Error(`无效的 CFBF Mini 扇区移位 (${miniShift}) / Invalid CFBF mini-sector shift (${miniShift})`)
    const S = 1 << shift
    this.sectorSize = S
    this.miniSectorSize = 1 << miniShift
    this.miniCutoff = u32(b, 56)
    const major = u16(b, 26)
    const estimate = Math.ceil((b.length - S) / S) + 1
    const fatLimit = Math.min(u32(b, 44), Math.max(109, estimate + 2), 131072)
    const difatLimit = Math.min(u32(b, 72), estimate + 2, 65536)
    const fatSectors: number[] = []
    for (let i = 0; i < 109 && fatSectors.length < fatLimit; i++) {
      const s = u32(b, 76 + 4 * i)
      if (s <= END_OF_CHAIN) fatSectors.push(s)
    }
    const seenDifat = new Set<number>()
    let d = u32(b, 68)
    const perSector = S / 4
    for (let followed = 0; d <= END_OF_CHAIN && followed < difatLimit && fatSectors.length < fatLimit; followed++) {
      if (seenDifat.has(d)) throw new Error('OLE2/CFBF DIFAT 链表存在循环 / Cycle detected in CFBF DIFAT chain')
      seenDifat.add(d)
      const off = this.offsetOf(d)
      if (off < 0) break
      for (let i = 0; i < perSector - 1 && fatSectors.length < fatLimit; i++) {
        const s = u32(b, off + 4 * i)
        if (s <= END_OF_CHAIN) fatSectors.push(s)
      }
      d = u32(b, off + S - 4)
    }
    this.fat = new Uint32Array(fatSectors.length * perSector).fill(0xffffffff)
    fatSectors.forEach((s, k) => {
      const off = this.offsetOf(s)
      if (off < 0) return
      for (let i = 0; i < perSector; i++) this.fat[k * perSector + i] = u32(b, off + 4 * i)
    })
    const dir = this.chain(u32(b, 48), this.fat, S, (s) => this.offsetOf(s), 'OLE2/CFBF FAT 链表存在循环 / Cycle detected in CFBF FAT chain')
    for (let p = 0; p + 128 <= dir.length; p += 128) {
      const nameLen = Math.min(u16(dir, p + 64), 64)
      let name = ''
      for (let i = 0; i + 1 < nameLen; i += 2) {
        const u = u16(dir, p + i)
        if (u === 0) break
        name += String.fromCharCode(u)
      }
      let size = u32(dir, p + 120)
      if (major >= 4) size += u32(dir, p + 124) * 0x100000000
      this.entries.push({ name, type: dir[p + 66], left: u32(dir, p + 68), right: u32(dir, p + 72), child: u32(dir, p + 76), start: u32(dir, p + 116), size })
    }
    const root = this.entries[0]
    if (root && root.type === 5 && root.start <= END_OF_CHAIN && root.size > 0) {
      if (root.size > STREAM_LIMIT) throw new Error(STREAM_TOO_BIG)
      this.miniStream = this.chain(root.start, this.fat, S, (s) => this.offsetOf(s), 'OLE2/CFBF FAT 链表存在循环 / Cycle detected in CFBF FAT chain').subarray(0, root.size)
      const mf = this.chain(u32(b, 60), this.fat, S, (s) => this.offsetOf(s), 'OLE2/CFBF FAT 链表存在循环 / Cycle detected in CFBF FAT chain')
      this.miniFat = new Uint32Array(Math.floor(mf.length / 4))
      for (let i = 0; i < this.miniFat.length; i++) this.miniFat[i] = u32(mf, 4 * i)
    }
  }

  private offsetOf(sector: number): number {
    const off = (sector + 1) * this.sectorSize
    return off + this.sectorSize <= this.b.length ? off : -1
  }

  /** Follows a chain, refusing loops and anything past the stream limit before copying a byte. */
  private chain(start: number, table: Uint32Array, unit: number, offset: (s: number) => number, cycle: string): Uint8Array {
    const sectors: number[] = []
    const seen = new Set<number>()
    for (let s = start; s <= END_OF_CHAIN; s = s < table.length ? table[s] : 0xfffffffe) {
      if (seen.has(s)) throw new Error(cycle)
      seen.add(s)
      if (offset(s) < 0) break
      sectors.push(s)
      if (sectors.length * unit > STREAM_LIMIT + unit) throw new Error(STREAM_TOO_BIG)
    }
    const src = unit === this.sectorSize ? this.b : this.miniStream!
    const out = new Uint8Array(sectors.length * unit)
    sectors.forEach((s, i) => out.set(src.subarray(offset(s), offset(s) + unit), i * unit))
    return out
  }

  private find(name: string): DirEntry | undefined {
    const want = name.toLowerCase()
    const root = this.entries[0]
    if (root) {
      // Each entry is visited once: a crafted sibling or child loop ends that branch instead of hanging.
      const seen = new Set<number>()
      const todo = [root.child]
      while (todo.length) {
        const i = todo.pop()!
        if (i >= this.entries.length || seen.has(i)) continue
        seen.add(i)
        const e = this.entries[i]
        if (e.type === 2 && e.name.toLowerCase() === want) return e
        todo.push(e.right, e.child, e.left)
      }
    }
    return this.entries.find((e) => e.type === 2 && e.name.toLowerCase() === want)
  }

  has(name: string): boolean {
    return this.find(name) !== undefined
  }

  stream(name: string): Uint8Array | null {
    const e = this.find(name)
    if (!e) return null
    if (e.size > STREAM_LIMIT) throw new Error(STREAM_TOO_BIG)
    if (e.size < this.miniCutoff && this.miniStream && this.miniFat) {
      const ms = this.miniStream
      const m = this.miniSectorSize
      const data = this.chain(e.start, this.miniFat, m, (s) => (s * m + m <= ms.length ? s * m : -1), 'OLE2/CFBF MiniFAT 链表存在循环 / Cycle detected in CFBF MiniFAT chain')
      return data.subarray(0, Math.min(e.size, data.length))
    }
    const data = this.chain(e.start, this.fat, this.sectorSize, (s) => this.offsetOf(s), 'OLE2/CFBF FAT 链表存在循环 / Cycle detected in CFBF FAT chain')
    return data.subarray(0, Math.min(e.size, data.length))
  }
}

export function openCompoundFile(bytes: Uint8Array): CompoundFile {
  return new CompoundFile(bytes)
}

const isZip = (b: Uint8Array) => b.length >= 4 && b[0] === 0x50 && b[1] === 0x4b && b[2] === 3 && b[3] === 4
const isCfb = (b: Uint8Array) => b.length >= 8 && b[0] === 0xd0 && b[1] === 0xcf && b[2] === 0x11 && b[3] === 0xe0

function afterBomAndSpace(b: Uint8Array): number {
  let i = b[0] === 0xef && b[1] === 0xbb && b[2] === 0xbf ? 3 : 0
  while (i < b.length && (b[i] === 0x20 || b[i] === 0x09 || b[i] === 0x0a || b[i] === 0x0d)) i++
  return i
}

function startsWithAscii(b: Uint8Array, at: number, s: string): boolean {
  for (let i = 0; i < s.length; i++) if (b[at + i] !== s.charCodeAt(i)) return false
  return true
}

/** UTF-16 by byte-order mark, else strict UTF-8, else GB18030, else Windows-1252. */
function decodeGuess(b: Uint8Array, prefix: boolean): string {
  if ((b[0] === 0xff && b[1] === 0xfe) || (b[0] === 0xfe && b[1] === 0xff)) return new TextDecoder(b[0] === 0xff ? 'utf-16le' : 'utf-16be').decode(b)
  // A prefix may end inside a multi-byte character: allow up to three bytes less.
  for (let cut = 0; cut <= (prefix ? 3 : 0) && cut < b.length; cut++) {
    try {
      return new TextDecoder('utf-8', { fatal: true }).decode(b.subarray(0, b.length - cut))
    } catch {
      /* next */
    }
  }
  for (const label of ['gb18030', 'windows-1252']) {
    try {
      return new TextDecoder(label, { fatal: label === 'gb18030' }).decode(b)
    } catch {
      /* next */
    }
  }
  return new TextDecoder('windows-1252').decode(b)
}

export async function legacyWordText(b: Uint8Array): Promise<string> {
  if (b.length === 0) return ''
  if (isZip(b)) return wordPackageText(b)
  if (startsWithAscii(b, afterBomAndSpace(b), '{\\rtf')) return rtfText(b.subarray(afterBomAndSpace(b)))
  const head = decodeGuess(b.subarray(0, 512), true).replace(/^[\s\ufeff]+/, '').toLowerCase()
  if (['<html', '<!doctype', '<w:worddocument', '<?xml'].some((p) => head.startsWith(p))) {
    const text = decodeGuess(b, false)
    const lower = text.toLowerCase()
    if (lower.includes('<w:worddocument') || (head.startsWith('<?xml') && lower.includes('<w:t'))) {
      const t = foldText(officeXmlText(text))
      if (t) return t
    }
    return htmlText(text)
  }
  if (!isCfb(b)) throw new Error('不是有效的 Word (.doc) 文档 / Not a valid Word (.doc) document')
  let cf: CompoundFile
  try {
    cf = openCompoundFile(b)
  } catch (e) {
    if (b.length < 512) throw new Error('不是有效的 Word (.doc) 文档 / Not a valid Word (.doc) document')
    throw e
  }
  const wd = cf.stream('WordDocument')
  if (!wd || wd.length < 426) throw new Error('Word (.doc) 文档缺少有效的 WordDocument 流 / Word (.doc) is missing a valid WordDocument stream')
  const ident = u16(wd, 0)
  if (ident === 0xa5dc) throw new Error('不支持 Word 6.0/95 旧版格式，请另存为 .docx / Word 6.0/95 format is not supported; please save as .docx')
  if (ident !== 0xa5ec) throw new Error(`不支持的旧版 Word (.doc) 格式标识 (0x${ident.toString(16)}) / Unsupported legacy Word (.doc) FIB signature (0x${ident.toString(16)})`)
  const flags = u16(wd, 10)
  if (flags & 0x0100) throw new Error('加密 Word (.doc) 文档，无法提取正文 / Encrypted Word (.doc) document cannot be extracted')
  const tableName = flags & 0x0200 ? '1Table' : '0Table'
  const table = cf.stream(tableName)
  if (!table) throw new Error(`Word (.doc) 文档缺少 ${tableName} 流 / Word (.doc) is missing ${tableName} stream`)
  const ccpText = u32(wd, 76)
  if (ccpText === 0) return ''
  const fcClx = u32(wd, 418)
  const lcbClx = u32(wd, 422)
  if (lcbClx === 0 || fcClx > table.length) throw new Error('Word (.doc) 文档缺少有效的 Clx 正文索引 / Word (.doc) is missing a valid Clx piece table')
  const clxEnd = Math.min(table.length, fcClx + lcbClx)
  let p = fcClx
  while (p < clxEnd && table[p] === 1) p += 3 + (p + 2 < clxEnd ? u16(table, p + 1) : 0)
  if (p >= clxEnd || table[p] !== 2 || clxEnd - p < 5) throw new Error('Word (.doc) 文档缺少 Pcdt 文本块表 / Word (.doc) is missing Pcdt piece descriptor table')
  const lcb = u32(table, p + 1)
  const plc = p + 5
  if (lcb < 16) return ''
  const n = Math.floor((lcb - 4) / 12)
  const readable = (o: number) => o + 4 <= table.length
  const cp1252 = new TextDecoder('windows-1252')
  const utf16 = new TextDecoder('utf-16le')
  let text = ''
  for (let i = 0; i < n && text.length < MAX_TEXT; i++) {
    if (!readable(plc + 4 * (i + 1)) || !readable(plc + 4 * (n + 1) + 8 * i + 2)) break
    const cpStart = u32(table, plc + 4 * i)
    if (cpStart >= ccpText) break
    const cpEnd = Math.min(u32(table, plc + 4 * (i + 1)), ccpText)
    if (cpEnd <= cpStart) continue
    const fc = u32(table, plc + 4 * (n + 1) + 8 * i + 2)
    const count = Math.min(cpEnd - cpStart, MAX_TEXT - text.length)
    if (fc & 0x40000000) {
      const off = (fc & 0x3fffffff) / 2
      if (off >= wd.length) continue
      text += cp1252.decode(wd.subarray(off, Math.min(wd.length, off + count)))
    } else {
      const off = fc & 0x3fffffff
      if (off >= wd.length) continue
      text += utf16.decode(wd.subarray(off, Math.min(wd.length, off + 2 * count)))
    }
  }
  return foldText(cleanWordText(text))
}

function cleanWordText(t: string): string {
  let out = ''
  let instr = 0
  const fields: boolean[] = [] // true while the field is still in its instruction
  for (let i = 0; i < t.length; i++) {
    const c = t.charCodeAt(i)
    if (c === 0x13) {
      fields.push(true)
      instr++
      continue
    }
    if (c === 0x14) {
      if (fields.length && fields[fields.length - 1]) {
        fields[fields.length - 1] = false
        instr--
      }
      continue
    }
    if (c === 0x15) {
      if (fields.length && fields.pop()) instr--
      continue
    }
    if (instr > 0) continue
    if (c === 0x07) {
      let k = 1
      while (t.charCodeAt(i + k) === 0x07) k++
      i += k - 1
      out += k === 1 ? '\t' : '\t'.repeat(k - 2) + '\n'
    } else if (c === 0x0d) {
      out += '\n'
      if (t.charCodeAt(i + 1) === 0x0a) i++
    } else if (c === 0x0b || c === 0x0c || c === 0x0a) out += '\n'
    else if (c === 0x09) out += '\t'
    else if (c === 0x1e) out += '-'
    else if (c < 0x20 || c === 0xfffc) continue
    else out += t[i]
  }
  return out
}

// ---- HTML ----

const HTML_SKIP = new Set(['script', 'style', 'head', 'noscript', 'template', 'fonts', 'styles', 'bindata', 'documentproperties', 'del'])
const HTML_BLOCK = new Set(['p', 'div', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'li', 'tr', 'blockquote', 'pre', 'section', 'article', 'header', 'footer', 'table', 'dt', 'dd', 'h'])
const HTML_ENTITIES: Record<string, string> = {
  amp: '&', lt: '<', gt: '>', quot: '"', apos: "'", nbsp: ' ', ensp: ' ', emsp: ' ', mdash: '\u2014', ndash: '\u2013',
  hellip: '\u2026', copy: '\u00a9', reg: '\u00ae', trade: '\u2122', ldquo: '\u201c', rdquo: '\u201d', lsquo: '\u2018',
  rsquo: '\u2019', middot: '\u00b7',
}

function decodeHtmlEntities(s: string): string {
  return s.replace(/&(#[xX][0-9a-fA-F]+|#[0-9]+|[a-zA-Z]+);/g, (all, name: string) => {
    if (name[0] === '#') return decodeEntities(all)
    return HTML_ENTITIES[name.toLowerCase()] ?? all
  })
}

export function htmlText(html: string): string {
  let out = ''
  let skip = 0
  let pre = 0
  let cells = 0
  const trimBlanks = () => {
    out = out.replace(/ +$/, '')
  }
  const addBlankable = (s: string) => {
    for (const ch of s) {
      if (ch === ' ') {
        const last = out[out.length - 1]
        if (out.length === 0 || last === '\n' || last === '\t' || last === ' ') continue
      }
      out += ch
    }
  }
  let i = 0
  const n = html.length
  let lower: string | null = null
  while (i < n && out.length <= MAX_TEXT) {
    if (html.startsWith('<!--', i)) {
      const e = html.indexOf('-->', i + 4)
      if (e < 0) break
      i = e + 3
      continue
    }
    if (html.startsWith('<![CDATA[', i)) {
      const e = html.indexOf(']]>', i + 9)
      if (skip === 0) out += html.slice(i + 9, e < 0 ? n : e)
      if (e < 0) break
      i = e + 3
      continue
    }
    if (html[i] === '<') {
      let e = i + 1
      let q = ''
      for (; e < n; e++) {
        const c = html[e]
        if (q) {
          if (c === q) q = ''
        } else if (c === '"' || c === "'") q = c
        else if (c === '>') break
      }
      if (e >= n) break
      const raw = html.slice(i + 1, e).trim()
      i = e + 1
      if (raw.startsWith('!') || raw.startsWith('?')) continue
      const endTag = raw.startsWith('/')
      const selfClosing = raw.endsWith('/')
      let name = raw.split(/\s/, 1)[0].replace(/^\/+|\/+$/g, '').toLowerCase()
      name = name.slice(name.lastIndexOf(':') + 1)
      if ((name === 'script' || name === 'style') && !endTag && !selfClosing) {
        lower ??= html.toLowerCase()
        const close = lower.indexOf(`</${raw.split(/\s/, 1)[0].toLowerCase()}`, i)
        i = close < 0 ? n : close
        continue
      }
      if (HTML_SKIP.has(name)) {
        if (endTag) skip = Math.max(0, skip - 1)
        else if (!selfClosing) skip++
        continue
      }
      if (skip > 0) continue
      if (name === 'pre') pre = Math.max(0, pre + (endTag ? -1 : selfClosing ? 0 : 1))
      if (name === 'td' || name === 'th' || name === 'tc') {
        if (endTag) {
          cells = Math.max(0, cells - 1)
          trimBlanks()
          out += '\t'
        } else if (!selfClosing) cells++
        continue
      }
      if (!endTag && (name === 'br' || name === 'hr' || name === 'cr')) out += '\n'
      else if (!endTag && name === 'tab') out += '\t'
      else if (endTag && HTML_BLOCK.has(name)) {
        trimBlanks()
        if (name === 'p' && cells > 0) addBlankable(' ')
        else out += '\n'
      }
      continue
    }
    let e = html.indexOf('<', i)
    if (e < 0) e = n
    if (skip === 0) {
      const text = decodeHtmlEntities(html.slice(i, e))
      if (pre > 0) out += text
      else addBlankable(text.replace(/\s+/g, ' '))
    }
    i = e
  }
  return foldText(out)
}

// ---- PowerPoint 97-2003 ----

export async function legacyPresentationText(b: Uint8Array): Promise<string> {
  if (b.length === 0) return ''
  if (isZip(b.subarray(afterBomAndSpace(b)))) return presentationPackageText(b.subarray(afterBomAndSpace(b)))
  if (!isCfb(b)) throw new Error('不是有效的 PowerPoint (.ppt) 文档 / Not a valid PowerPoint (.ppt) document')
  const cf = openCompoundFile(b)
  const encryptedText = '加密 PowerPoint (.ppt) 文档，无法提取正文 / Encrypted PowerPoint (.ppt) document cannot be extracted'
  const doc = cf.stream('PowerPoint Document')
  if (!doc) {
    if (cf.has('EncryptedPackage') || cf.has('EncryptedSummary')) throw new Error(encryptedText)
    throw new Error('PowerPoint (.ppt) 缺少 PowerPoint Document 流 / PowerPoint (.ppt) is missing PowerPoint Document stream')
  }
  const cp1252 = new TextDecoder('windows-1252')
  const utf16 = new TextDecoder('utf-16le')
  let encrypted = false
  let collected = 0
  const groups: string[] = []
  const slides: string[] = []
  let group: string[] = []
  const closeGroup = () => {
    const t = foldText(group.join('\n'))
    if (t) groups.push(t)
    group = []
  }
  const add = (target: string[], raw: string) => {
    let t = raw.replace(/\r\n?|[\x0b\x0c]/g, '\n').replace(/[\x00-\x08\x0e-\x1f\ufffc]/g, '')
    if (!t.trim()) return
    const room = MAX_TEXT - collected
    if (t.length > room) t = t.slice(0, room)
    collected += t.length
    target.push(t)
  }
  const walk = (start: number, end: number, depth: number, slide: string[] | null) => {
    let pos = start
    while (pos + 8 <= end && collected < MAX_TEXT) {
      const ver = doc[pos] & 0x0f
      const instance = u16(doc, pos) >> 4
      const type = u16(doc, pos + 2)
      const bodyStart = pos + 8
      const bodyEnd = Math.min(bodyStart + u32(doc, pos + 4), end)
      if (type === 0x2f14) encrypted = true
      else if (type === 0x03f8 || type === 0x03f0 || (type === 0x0ff0 && instance !== 0)) {
        // Main master and notes, and the master and notes text lists: placeholders and speaker notes, not slides.
      } else if (type === 0x03ee && !slide) {
        const entry: string[] = []
        if (depth < 32) walk(bodyStart, bodyEnd, depth + 1, entry)
        const t = foldText(entry.join('\n'))
        if (t) slides.push(t)
      } else if (type === 0x03f3 && !slide) closeGroup()
      else if (ver === 0x0f || type === 0x040c || type === 0xf00d) {
        if (depth < 32) walk(bodyStart, bodyEnd, depth + 1, slide)
      } else if (type === 0x0fa0) add(slide ?? group, utf16.decode(doc.subarray(bodyStart, bodyEnd)))
      else if (type === 0x0fa8) add(slide ?? group, cp1252.decode(doc.subarray(bodyStart, bodyEnd)))
      pos = Math.max(bodyEnd, bodyStart)
    }
  }
  walk(0, doc.length, 1, null)
  closeGroup()
  const block = (list: string[]) => (list.length === 1 ? list[0] : list.map((t, i) => `--- Slide ${i + 1} ---\n${t}`).join('\n\n'))
  const parts: string[] = []
  if (groups.length) parts.push(block(groups))
  if (slides.length) parts.push(block(slides))
  const text = foldText(parts.join('\n\n'))
  if (!text) {
    if (encrypted || cf.has('EncryptedSummary')) throw new Error(encryptedText)
    throw new Error('演示文稿 (.ppt) 中没有可提取的幻灯片正文 / Legacy presentation (.ppt) has no extractable slide text')
  }
  return text
}
