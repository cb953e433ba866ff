// In-page PDF text layer: a scan for streams, ToUnicode maps and the text operators of content streams.
// No cross-reference table, no decryption, no layout beyond line breaks.
import { inflateCapped, supportsDecompression } from './zipReader'
import { applyDifferences, baseEncoding, programEncoding, type Encoding } from './pdfEncodings'

const TOTAL_LIMIT = 48 * 1024 * 1024
const STREAM_LIMIT = 16 * 1024 * 1024
const MAX_TEXT = 8000000

export class PdfDecompressionLimitError extends Error {}

const totalError = () => new PdfDecompressionLimitError('PDF 解压总大小超出安全上限 (48 MB) / PDF total decompressed size exceeds safety limit (48 MB)')

interface CMap {
  spaces: { lo: number; hi: number; len: number }[]
  lens: number[]
  single: Map<number, Map<number, string>>
  ranges: { lo: number; hi: number; len: number; base: number[] }[]
  count: number
}

interface PdfStream {
  obj: number | null
  data: string
  isCMap: boolean
  skip: boolean
}

function latin1(b: Uint8Array): string {
  let s = ''
  for (let i = 0; i < b.length; i += 0x8000) s += String.fromCharCode.apply(null, Array.from(b.subarray(i, i + 0x8000)))
  return s
}

function toBytes(s: string): Uint8Array {
  const b = new Uint8Array(s.length)
  for (let i = 0; i < s.length; i++) b[i] = s.charCodeAt(i) & 0xff
  return b
}

async function inflateStream(raw: string, total: number): Promise<Uint8Array | null> {
  if (total >= TOTAL_LIMIT) throw totalError()
  if (!supportsDecompression('deflate')) return null
  const cap = Math.min(STREAM_LIMIT, TOTAL_LIMIT - total)
  const mb = Math.max(1, Math.round(cap / (1024 * 1024)))
  const capError = () => new PdfDecompressionLimitError(`PDF 流解压大小超出安全上限 (${mb} MB) / PDF stream decompressed size exceeds safety limit (${mb} MB)`)
  try {
    return await inflateCapped(toBytes(raw), 'deflate', cap, capError)
  } catch (e) {
    if (e instanceof PdfDecompressionLimitError) throw e
  }
  const trimmed = raw.replace(/[\r\n ]+$/, '')
  if (trimmed === raw) return null
  try {
    return await inflateCapped(toBytes(trimmed), 'deflate', cap, capError)
  } catch (e) {
    if (e instanceof PdfDecompressionLimitError) throw e
    return null
  }
}

/** The objects of an object stream, written out as "<n> 0 obj ... endobj" like the file's own. */
function objectStreamText(dict: string, data: string): string {
  const n = /\/N\s+(\d+)/.exec(dict), first = /\/First\s+(\d+)/.exec(dict)
  if (!n || !first) return ''
  const at = parseInt(first[1], 10)
  const head = data.slice(0, at).trim().split(/\s+/).map((x) => parseInt(x, 10))
  const count = Math.min(parseInt(n[1], 10), Math.floor(head.length / 2))
  let out = ''
  for (let i = 0; i < count; i++) {
    const num = head[2 * i], from = at + head[2 * i + 1], to = i + 1 < count ? at + head[2 * i + 3] : data.length
    if (!Number.isFinite(num) || !(from >= at) || !(to >= from)) continue
    out += `\n${num} 0 obj\n${data.slice(from, to)}\nendobj\n`
  }
  return out
}

async function findStreams(text: string): Promise<{ streams: PdfStream[]; outside: string; embedded: string; programs: Map<number, string> }> {
  const streams: PdfStream[] = []
  const programs = new Map<number, string>()
  let embedded = ''
  let outside = ''
  let last = 0
  let total = 0
  const re = /stream(\r?\n)/g
  let m: RegExpExecArray | null
  while ((m = re.exec(text))) {
    const k = m.index
    if (k > 0 && /[A-Za-z0-9_]/.test(text[k - 1])) continue
    const dataStart = k + m[0].length
    let dict = text.slice(Math.max(0, k - 1024), k)
    const cut = Math.max(dict.lastIndexOf('endobj') >= 0 ? dict.lastIndexOf('endobj') + 6 : -1, dict.lastIndexOf('endstream') >= 0 ? dict.lastIndexOf('endstream') + 9 : -1)
    if (cut >= 0) dict = dict.slice(cut)
    let dataEnd = -1
    let keyword = -1
    const len = /\/Length\s+(\d+)(\s+\d+\s+R\b)?/.exec(dict)
    if (len && !len[2]) {
      const n = parseInt(len[1], 10)
      if (dataStart + n <= text.length) {
        const near = text.slice(dataStart + n, dataStart + n + 24 + 9).indexOf('endstream')
        if (near >= 0) {
          dataEnd = dataStart + n
          keyword = dataStart + n + near
        }
      }
    }
    if (keyword < 0) {
      keyword = text.indexOf('endstream', dataStart)
      if (keyword < 0) break // no later stream can end either
      dataEnd = keyword
      if (text[dataEnd - 1] === '\n' && dataEnd > dataStart) dataEnd--
      if (text[dataEnd - 1] === '\r' && dataEnd > dataStart) dataEnd--
    }
    const spanEnd = keyword + 9
    outside += text.slice(last, k) + '\n'
    last = spanEnd
    re.lastIndex = spanEnd
    const objs = [...dict.matchAll(/(\d+)\s+(\d+)\s+obj\b/g)]
    const obj = objs.length ? parseInt(objs[objs.length - 1][1], 10) : null
    const skip = /\/Subtype\s*\/Image\b|\/Type\s*\/XRef\b|\/Type\s*\/Metadata\b|\/Type\s*\/ObjStm\b|\/Length1\b/.test(dict)
    // Object streams hold the font and page dictionaries of most newer files, and a Type 1 font program its
    // built-in encoding: both are read for those, never interpreted as content.
    const objStm = /\/Type\s*\/ObjStm\b/.test(dict)
    const program = /\/Length1\b/.test(dict) && /\/Length2\b/.test(dict)
    if (skip && !dict.includes('CMap') && !objStm && !program) continue
    const raw = text.slice(dataStart, dataEnd)
    const filter = /\/Filter\s*(\[[^\]]*\]|\/[A-Za-z0-9]+)/.exec(dict)
    let data: string
    if (!filter) {
      total += raw.length
      if (total > TOTAL_LIMIT) throw totalError()
      data = raw
    } else if (/^(\/FlateDecode|\[\s*\/FlateDecode\s*\])$/.test(filter[1])) {
      const out = await inflateStream(raw, total)
      if (!out) continue
      total += out.length
      data = latin1(out)
    } else continue
    if (objStm && !dict.includes('CMap')) {
      embedded += objectStreamText(dict, data)
      continue
    }
    if (program && !dict.includes('CMap')) {
      if (obj !== null) programs.set(obj, data.slice(0, data.indexOf('eexec') >= 0 ? data.indexOf('eexec') : Math.min(data.length, 65536)))
      continue
    }
    const isCMap = data.includes('beginbfchar') || data.includes('beginbfrange') || data.includes('begincmap')
    streams.push({ obj, data, isCMap, skip })
  }
  outside += text.slice(last)
  return { streams, outside, embedded, programs }
}

// ---- Character maps ----

/** The texts between each `begin` and the next `end`, found with one forward pass. */
function blocks(s: string, begin: string, end: string): string[] {
  const out: string[] = []
  let p = 0
  for (;;) {
    const b = s.indexOf(begin, p)
    if (b < 0) return out
    const e = s.indexOf(end, b + begin.length)
    if (e < 0) return out
    out.push(s.slice(b + begin.length, e))
    p = e + end.length
  }
}

const emptyMap = (): CMap => ({ spaces: [], lens: [], single: new Map(), ranges: [], count: 0 })

function hexBytes(h: string): number[] | null {
  const d = h.replace(/\s+/g, '')
  if (d.length % 2 || !/^[0-9A-Fa-f]*$/.test(d)) return null
  const out: number[] = []
  for (let i = 0; i < d.length; i += 2) out.push(parseInt(d.slice(i, i + 2), 16))
  return out
}

const codeOf = (b: number[]) => b.reduce((a, x) => a * 256 + x, 0)

function destUnits(b: number[]): number[] {
  if (b.length === 1) return [b[0]]
  const units: number[] = []
  for (let i = 0; i + 1 < b.length; i += 2) units.push((b[i] << 8) | b[i + 1])
  return units
}

function unitsText(units: number[]): string {
  let s = ''
  for (let i = 0; i < units.length; i++) {
    const u = units[i]
    if (u === 0) continue
    if (u >= 0xd800 && u <= 0xdbff) {
      const v = units[i + 1]
      if (v !== undefined && v >= 0xdc00 && v <= 0xdfff) {
        s += String.fromCharCode(u, v)
        i++
      }
      continue
    }
    if (u >= 0xdc00 && u <= 0xdfff) continue
    s += String.fromCharCode(u)
  }
  return s
}

function addSingle(map: CMap, len: number, code: number, text: string, replace: boolean) {
  let byCode = map.single.get(len)
  if (!byCode) map.single.set(len, (byCode = new Map()))
  if (!replace && byCode.has(code)) return
  byCode.set(code, text)
  map.count++
  if (!map.lens.includes(len)) map.lens.push(len)
}

function parseCMap(src: string): CMap {
  const s = src.replace(/%[^\r\n]*/g, '')
  const map = emptyMap()
  for (const block of blocks(s, 'begincodespacerange', 'endcodespacerange')) {
    const hs = [...block.matchAll(/<([^>]*)>/g)].map((x) => hexBytes(x[1]))
    for (let i = 0; i + 1 < hs.length; i += 2) {
      const lo = hs[i]
      const hi = hs[i + 1]
      if (!lo || !hi || lo.length !== hi.length || lo.length < 1 || lo.length > 4) continue
      if (codeOf(lo) <= codeOf(hi)) map.spaces.push({ lo: codeOf(lo), hi: codeOf(hi), len: lo.length })
    }
  }
  for (const block of blocks(s, 'beginbfchar', 'endbfchar')) {
    const hs = [...block.matchAll(/<([^>]*)>/g)].map((x) => hexBytes(x[1]))
    for (let i = 0; i + 1 < hs.length; i += 2) {
      const src1 = hs[i]
      const dst = hs[i + 1]
      if (!src1 || !dst || src1.length < 1 || src1.length > 4) continue
      addSingle(map, src1.length, codeOf(src1), unitsText(destUnits(dst)), true)
    }
  }
  for (const block of blocks(s, 'beginbfrange', 'endbfrange')) {
    const toks = [...block.matchAll(/<([^>]*)>|\[([^\]]*)\]/g)]
    for (let i = 0; i + 2 < toks.length; i += 3) {
      const lo = toks[i][1] !== undefined ? hexBytes(toks[i][1]) : null
      const hi = toks[i + 1][1] !== undefined ? hexBytes(toks[i + 1][1]) : null
      if (!lo || !hi || lo.length < 1 || lo.length > 4) continue
      const a = codeOf(lo)
      const b = codeOf(hi)
      if (b < a || b - a + 1 > 65536) continue
      const t = toks[i + 2]
      if (t[2] !== undefined) {
        const dsts = [...t[2].matchAll(/<([^>]*)>/g)].map((x) => hexBytes(x[1]))
        for (let k = 0; k < dsts.length && a + k <= b; k++) {
          const d = dsts[k]
          if (d) addSingle(map, lo.length, a + k, unitsText(destUnits(d)), true)
        }
      } else {
        const d = t[1] !== undefined ? hexBytes(t[1]) : null
        if (!d || d.length === 0) continue
        map.ranges.push({ lo: a, hi: b, len: lo.length, base: destUnits(d) })
        map.count++
        if (!map.lens.includes(lo.length)) map.lens.push(lo.length)
      }
    }
  }
  map.lens.sort((x, y) => y - x)
  return map
}

function mergeInto(global: CMap, m: CMap) {
  global.spaces.push(...m.spaces)
  global.ranges.push(...m.ranges)
  for (const l of m.lens) if (!global.lens.includes(l)) global.lens.push(l)
  global.lens.sort((x, y) => y - x)
  global.count += m.ranges.length
  for (const [len, byCode] of m.single) for (const [code, t] of byCode) addSingle(global, len, code, t, false)
}

function lookup(map: CMap, len: number, code: number): string | null {
  const s = map.single.get(len)?.get(code)
  if (s !== undefined) return s
  for (const r of map.ranges) {
    if (r.len === len && code >= r.lo && code <= r.hi) {
      const units = r.base.slice()
      units[units.length - 1] = (units[units.length - 1] + (code - r.lo)) % 65536
      return unitsText(units)
    }
  }
  return null
}

const printableByte = (c: number) => c === 9 || c === 10 || c === 13 || (c >= 0x20 && c <= 0x7e)

function mapBytes(map: CMap, b: string): { text: string; mapped: number } {
  let out = ''
  let mapped = 0
  const spaceLens = [...new Set(map.spaces.map((s) => s.len))].sort((x, y) => x - y)
  const lens = map.lens.length ? map.lens : [2, 1]
  const read = (i: number, l: number) => {
    let c = 0
    for (let k = 0; k < l; k++) c = c * 256 + (b.charCodeAt(i + k) & 0xff)
    return c
  }
  let i = 0
  while (i < b.length) {
    let done = false
    for (const l of spaceLens) {
      if (i + l > b.length) continue
      const code = read(i, l)
      if (!map.spaces.some((s) => s.len === l && code >= s.lo && code <= s.hi)) continue
      const t = lookup(map, l, code)
      if (t !== null) out += t
      else if (l === 1 && printableByte(code)) out += String.fromCharCode(code)
      mapped++
      i += l
      done = true
      break
    }
    if (done) continue
    for (const l of lens) {
      if (i + l > b.length) continue
      const t = lookup(map, l, read(i, l))
      if (t === null) continue
      out += t
      mapped++
      i += l
      done = true
      break
    }
    if (done) continue
    const l = i + lens[0] <= b.length ? lens[0] : 1
    if (l === 1 && printableByte(b.charCodeAt(i))) out += b[i]
    i += l
  }
  return { text: out, mapped }
}

// ---- Fonts and name tables ----

interface FontInfo {
  map: CMap | null
  /** Code to text for simple fonts without a usable map: their encoding, differences applied. */
  encoding: Encoding | null
  firstChar: number
  widths: number[] | null
  /** Glyph space to text space: 1/1000, or a Type 3 font's own matrix. */
  widthScale: number
  twoByte: boolean
}
type NameTable = Map<string, FontInfo>

function balancedDict(s: string, at: number): string | null {
  if (!s.startsWith('<<', at)) return null
  let depth = 0
  for (let i = at; i < s.length - 1; i++) {
    if (s[i] === '<' && s[i + 1] === '<') {
      depth++
      i++
    } else if (s[i] === '>' && s[i + 1] === '>') {
      depth--
      i++
      if (depth === 0) return s.slice(at, i + 1)
    }
  }
  return null
}

function entryValue(body: string, key: RegExp, objects: Map<number, string>): string | null {
  const m = key.exec(body)
  if (!m) return null
  const at = m.index + m[0].length
  const dict = balancedDict(body, at)
  if (dict) return dict
  const ref = /^(\d+)\s+\d+\s+R/.exec(body.slice(at))
  return ref ? (objects.get(parseInt(ref[1], 10)) ?? null) : null
}

const refOf = (body: string, key: string) => {
  const m = new RegExp(`/${key}\\s+(\\d+)\\s+\\d+\\s+R`).exec(body)
  return m ? parseInt(m[1], 10) : null
}

function fontInfo(body: string, map: CMap | null, objects: Map<number, string>, programs: Map<number, string>): FontInfo {
  const twoByte = /\/Subtype\s*\/Type0\b/.test(body)
  const first = /\/FirstChar\s+(\d+)/.exec(body)
  let widthsText = /\/Widths\s*\[([^\]]*)\]/.exec(body)?.[1] ?? null
  const widthsRef = refOf(body, 'Widths')
  if (widthsText === null && widthsRef !== null) widthsText = /\[([^\]]*)\]/.exec(objects.get(widthsRef) ?? '')?.[1] ?? null
  const widths = widthsText === null ? null : widthsText.trim().split(/\s+/).filter(Boolean).map(Number)
  let encoding: Encoding | null = null
  if (!twoByte) {
    const named = /\/Encoding\s*\/([A-Za-z]+)/.exec(body)?.[1] ?? null
    const encRef = refOf(body, 'Encoding')
    const at = /\/Encoding\s*(?=<<)/.exec(body)
    const dict = at ? balancedDict(body, at.index + at[0].length) : encRef !== null ? (objects.get(encRef) ?? null) : null
    const baseName = dict ? (/\/BaseEncoding\s*\/([A-Za-z]+)/.exec(dict)?.[1] ?? null) : named
    // Without a named base, a Type 1 font's own program says which codes draw which glyphs.
    const descriptor = refOf(body, 'FontDescriptor')
    const program = descriptor !== null ? refOf(objects.get(descriptor) ?? '', 'FontFile') : null
    const builtin = baseName === null && program !== null && programs.has(program) ? programEncoding(programs.get(program)!) : null
    if (baseName !== null || builtin || dict || /\/Subtype\s*\/(Type1|MMType1)\b/.test(body)) {
      encoding = builtin ?? baseEncoding(baseName)
      const diff = dict ? /\/Differences\s*\[([^\]]*)\]/.exec(dict)?.[1] : undefined
      if (diff) applyDifferences(encoding, diff)
    }
  }
  const matrix = /\/Subtype\s*\/Type3\b/.test(body) ? Number(/\/FontMatrix\s*\[\s*([-+\d.eE]+)/.exec(body)?.[1]) : NaN
  return {
    map, encoding, firstChar: first ? parseInt(first[1], 10) : 0, widths: widths && widths.every(Number.isFinite) ? widths : null,
    widthScale: Number.isFinite(matrix) && matrix > 0 ? matrix : 0.001, twoByte,
  }
}

function buildNameTables(outside: string, cmaps: Map<number, CMap>, programs: Map<number, string>) {
  const objects = new Map<number, string>()
  // Object headers in order, each body up to the next "endobj": one forward pass.
  let endobj = -2
  let after = 0
  for (const m of outside.matchAll(/(\d+)\s+(\d+)\s+obj\b/g)) {
    const start = m.index + m[0].length
    if (m.index < after) continue
    if (endobj !== -1 && endobj < start) endobj = outside.indexOf('endobj', start)
    if (endobj < 0) break
    objects.set(parseInt(m[1], 10), outside.slice(start, endobj))
    after = endobj + 6
  }
  const fonts = new Map<number, FontInfo>()
  for (const [num, body] of objects) {
    const tu = /\/ToUnicode\s+(\d+)\s+\d+\s+R/.exec(body)
    if (tu) fonts.set(num, fontInfo(body, cmaps.get(parseInt(tu[1], 10)) ?? null, objects, programs))
    else if (/\/Type\s*\/Font\b/.test(body)) fonts.set(num, fontInfo(body, null, objects, programs))
  }
  const byStream = new Map<number, NameTable>()
  const global: NameTable = new Map()
  // Many pages may share one resources object: its name table is built once.
  const tables = new Map<string, NameTable>()
  const fontNames = new Map<string, [string, number][]>()
  for (const body of objects.values()) {
    if (!body.includes('/Resources')) continue
    const ref = /\/Resources\s*(\d+)\s+\d+\s+R/.exec(body)
    let table = ref ? tables.get(ref[1]) : undefined
    if (!table) {
      table = new Map()
      if (ref) tables.set(ref[1], table)
      const res = entryValue(body, /\/Resources\s*/, objects)
      const fontDict = res ? entryValue(res, /\/Font(?![A-Za-z0-9])\s*/, objects) : null
      if (fontDict) {
        let names = fontNames.get(fontDict)
        if (!names) {
          names = [...fontDict.matchAll(/\/([^\s/<>[\]()]+)\s+(\d+)\s+\d+\s+R/g)].map((m) => [m[1], parseInt(m[2], 10)] as [string, number])
          fontNames.set(fontDict, names)
        }
        for (const [name, num] of names) {
          const info = fonts.get(num)
          if (!info) continue
          table.set(name, info)
          if (!global.has(name) || (global.get(name)!.map === null && info.map)) global.set(name, info)
        }
      }
    }
    const contents = /\/Contents\s*(\[[^\]]*\]|\d+\s+\d+\s+R)/.exec(body)
    if (contents) for (const r of contents[1].matchAll(/(\d+)\s+\d+\s+R/g)) byStream.set(parseInt(r[1], 10), table)
  }
  return { byStream, global }
}

// ---- Content interpretation ----

type Operand = { t: 'str'; v: string; hex: boolean } | { t: 'num'; v: number } | { t: 'name'; v: string } | { t: 'arr'; v: Operand[] }

const isWs = (c: string) => c === ' ' || c === '\n' || c === '\r' || c === '\t' || c === '\f' || c === '\0'
const isDelim = (c: string) => '()<>[]{}/%'.includes(c)
const isCjk = (ch: string | undefined) => {
  if (!ch) return false
  const c = ch.charCodeAt(0)
  return (c >= 0x4e00 && c <= 0x9fff) || (c >= 0x3400 && c <= 0x4dbf) || (c >= 0x3000 && c <= 0x303f) || (c >= 0xff00 && c <= 0xffef)
}

class Tokenizer {
  i = 0
  constructor(readonly s: string) {}

  literal(): string {
    const s = this.s
    let depth = 1
    let out = ''
    this.i++
    while (this.i < s.length) {
      const c = s[this.i++]
      if (c === '\\') {
        const d = s[this.i++]
        if (d === undefined) break
        const esc: Record<string, string> = { n: '\n', r: '\r', t: '\t', b: '\b', f: '\f', '(': '(', ')': ')', '\\': '\\' }
        if (esc[d] !== undefined) out += esc[d]
        else if (d === '\r') {
          if (s[this.i] === '\n') this.i++
        } else if (d === '\n') {
          /* continuation */
        } else if (d >= '0' && d <= '7') {
          let oct = d
          while (oct.length < 3 && s[this.i] >= '0' && s[this.i] <= '7') oct += s[this.i++]
          out += String.fromCharCode(parseInt(oct, 8) & 0xff)
        } else out += d
      } else if (c === '(') {
        depth++
        out += c
      } else if (c === ')') {
        if (--depth === 0) break
        out += c
      } else out += c
    }
    return out
  }

  hex(): string {
    const e = this.s.indexOf('>', this.i + 1)
    const end = e < 0 ? this.s.length : e
    let d = this.s.slice(this.i + 1, end).replace(/[^0-9A-Fa-f]/g, '')
    this.i = end + 1
    if (d.length % 2) d += '0'
    let out = ''
    for (let k = 0; k < d.length; k += 2) out += String.fromCharCode(parseInt(d.slice(k, k + 2), 16))
    return out
  }

  skipDict() {
    let depth = 0
    const s = this.s
    while (this.i < s.length) {
      if (s.startsWith('<<', this.i)) {
        depth++
        this.i += 2
      } else if (s.startsWith('>>', this.i)) {
        depth--
        this.i += 2
        if (depth <= 0) return
      } else if (s[this.i] === '(') this.literal()
      else this.i++
    }
  }

  regular(): string {
    const s = this.s
    const start = this.i
    while (this.i < s.length && !isWs(s[this.i]) && !isDelim(s[this.i])) this.i++
    return s.slice(start, this.i)
  }

  /** The next operand or operator; every call consumes at least one character. */
  next(depth = 0): Operand | { t: 'op'; v: string } | null {
    const s = this.s
    while (this.i < s.length) {
      const c = s[this.i]
      if (isWs(c)) {
        this.i++
        continue
      }
      if (c === '%') {
        while (this.i < s.length && s[this.i] !== '\n' && s[this.i] !== '\r') this.i++
        continue
      }
      if (c === '(') return { t: 'str', v: this.literal(), hex: false }
      if (c === '<') {
        if (s[this.i + 1] === '<') {
          this.skipDict()
          continue
        }
        return { t: 'str', v: this.hex(), hex: true }
      }
      if (c === '[' && depth < 32) {
        this.i++
        const arr: Operand[] = []
        while (this.i < s.length) {
          while (this.i < s.length && isWs(s[this.i])) this.i++
          if (s[this.i] === ']') {
            this.i++
            break
          }
          const t = this.next(depth + 1)
          if (!t) break
          if (t.t !== 'op') arr.push(t)
        }
        return { t: 'arr', v: arr }
      }
      if (c === ']' && depth > 0) return null
      if (c === '/') {
        this.i++
        return { t: 'name', v: this.regular() }
      }
      const word = this.regular()
      if (!word) {
        this.i++
        continue
      }
      if (/^[+-]?(\d+\.?\d*|\.\d+)$/.test(word)) return { t: 'num', v: parseFloat(word) }
      return { t: 'op', v: word }
    }
    return null
  }
}

// A forward jump of the text position between two show operators wider than this share of the font size is a
// word gap.
const GAP_SHARE = 0.15
// Every C0 control but the line feed; a tab is a blank.
const controls = (t: string) => t.replace(/\t/g, ' ').replace(/[\x00-\x09\x0b-\x1f]/g, '')

function interpret(s: string, names: NameTable | null, global: NameTable, globalMap: CMap, requireBT: boolean): string {
  const lines: string[] = []
  let outLen = 0
  let line = ''
  let inText = !requireBT
  let font: string | null = null
  let lastTmY: number | null = null
  let stack: Operand[] = []
  // Text state and matrices, enough to follow the pen along a line.
  let fontSize = 0, charSpace = 0, wordSpace = 0, hScale = 1, leading = 0
  let tm = [1, 0, 0, 1, 0, 0], tlm = tm
  let shownEnd: [number, number] | null = null
  const endLine = () => {
    if (line) {
      lines.push(line)
      outLen += line.length + 1
    }
    line = ''
  }
  const info = () => (font !== null ? (names?.get(font) ?? global.get(font) ?? null) : null)
  const decode = (op: Operand): string => {
    if (op.t !== 'str') return ''
    const b = op.v
    if (b.charCodeAt(0) === 0xfe && b.charCodeAt(1) === 0xff) {
      const units: number[] = []
      for (let i = 2; i + 1 < b.length; i += 2) units.push((b.charCodeAt(i) << 8) | b.charCodeAt(i + 1))
      return String.fromCharCode(...units)
    }
    const known = font !== null && ((names?.has(font) ?? false) || global.has(font))
    const f = info()
    const map = f?.map ?? null
    if (map && map.count > 0) {
      const r = mapBytes(map, b)
      if (r.mapped > 0) return r.text
    }
    if (f?.encoding) {
      let out = ''
      for (let i = 0; i < b.length; i++) {
        const c = b.charCodeAt(i) & 0xff
        // A code the encoding leaves out is the byte itself when that is printable, as without an encoding.
        out += f.encoding[c] ?? (printableByte(c) || c >= 0xa0 ? b[i] : '')
      }
      return out
    }
    if (op.hex && !known && globalMap.count > 0) {
      const r = mapBytes(globalMap, b)
      if (r.mapped > 0) return r.text
    }
    if (!op.hex) return b
    let printable = 0
    for (let i = 0; i < b.length; i++) {
      const c = b.charCodeAt(i)
      if (printableByte(c) || c >= 0xa0) printable++
    }
    return b.length && printable / b.length >= 0.6 ? b : ''
  }
  // Moves the pen by tx along the line (text space units).
  const advance = (tx: number) => {
    tm = [tm[0], tm[1], tm[2], tm[3], tm[4] + tx * tm[0], tm[5] + tx * tm[1]]
  }
  // The pen's travel over a shown string: glyph widths (from the font, else an average), spacing and scaling.
  const travel = (op: Operand) => {
    if (op.t !== 'str') return 0
    const f = info()
    const step = f?.twoByte ? 2 : 1
    let w = 0
    for (let i = 0; i + step <= op.v.length; i += step) {
      const code = step === 2 ? (op.v.charCodeAt(i) << 8) | op.v.charCodeAt(i + 1) : op.v.charCodeAt(i)
      const width = f?.widths && !f.twoByte ? (f.widths[code - f.firstChar] ?? 500) * f.widthScale : f?.twoByte ? 1 : 0.5
      w += width * fontSize + charSpace + (step === 1 && code === 32 ? wordSpace : 0)
    }
    return w * hScale
  }
  const moveLine = (tx: number, ty: number) => {
    const [a, b, c, d, e, f] = tlm
    tlm = [a, b, c, d, e + tx * a + ty * c, f + tx * b + ty * d]
    tm = tlm
  }
  const appendPiece = (piece: string) => {
    if (piece && line && !/\s$/.test(line) && !/^\s/.test(piece) && !isCjk(line[line.length - 1]) && !isCjk(piece[0])) return ' ' + piece
    return piece
  }
  // Before a show operator: a blank when the pen jumped forward along the line since the last one.
  const afterGap = (piece: string) => {
    if (!shownEnd || !line) return piece
    const [a, b] = tm
    const scale = Math.hypot(a, b)
    const size = fontSize * scale
    if (!(size > 0)) return piece
    const dx = tm[4] - shownEnd[0], dy = tm[5] - shownEnd[1]
    const along = (dx * a + dy * b) / scale, across = (dy * a - dx * b) / scale
    // Back by more than the font size on the same line (a column to the left, drawn later) parts words too.
    return (along > GAP_SHARE * size || along < -size) && Math.abs(across) < size ? appendPiece(piece) : piece
  }
  const show = (op: Operand) => {
    line += afterGap(controls(decode(op)))
    advance(travel(op))
    shownEnd = [tm[4], tm[5]]
  }
  const tok = new Tokenizer(s)
  for (;;) {
    if (outLen + line.length > MAX_TEXT) break
    const t = tok.next()
    if (!t) {
      if (tok.i >= s.length) break
      tok.i++
      continue
    }
    if (t.t !== 'op') {
      stack.push(t)
      if (stack.length > 16) stack.shift()
      continue
    }
    const op = t.v
    const top = stack[stack.length - 1]
    const lastNum = top && top.t === 'num' ? top.v : NaN
    const num = (k: number) => {
      const x = stack[stack.length - k]
      return x && x.t === 'num' ? x.v : NaN
    }
    if (op === 'BT') {
      inText = true
      lastTmY = null
      tm = tlm = [1, 0, 0, 1, 0, 0]
      shownEnd = null
    } else if (op === 'ET') {
      endLine()
      if (requireBT) inText = false
    } else if (op === 'Tf') {
      const f = stack[stack.length - 2]
      if (f && f.t === 'name') font = f.v
      if (Number.isFinite(lastNum)) fontSize = lastNum
    } else if (inText) {
      if (op === 'Tj' && top) show(top)
      else if (op === 'TJ' && top && top.t === 'arr') {
        let prev = NaN
        let first = true
        for (const el of top.v) {
          if (el.t === 'num') {
            prev = el.v
            advance((-el.v / 1000) * fontSize * hScale)
          } else if (el.t === 'str') {
            const piece = controls(decode(el))
            line += prev <= -200 ? appendPiece(piece) : first ? afterGap(piece) : piece
            first = false
            advance(travel(el))
            prev = NaN
          }
        }
        shownEnd = [tm[4], tm[5]]
      } else if (op === "'" || op === '"') {
        if (op === '"' && Number.isFinite(num(3)) && Number.isFinite(num(2))) (wordSpace = num(3)), (charSpace = num(2))
        moveLine(0, -leading)
        endLine()
        if (top) show(top)
      } else if (op === 'T*') {
        moveLine(0, -leading)
        endLine()
      } else if (op === 'Td' || op === 'TD') {
        if (Number.isFinite(num(2)) && Number.isFinite(lastNum)) {
          moveLine(num(2), lastNum)
          if (op === 'TD') leading = -lastNum
        }
        if (Math.abs(lastNum) > 0.5) endLine()
      } else if (op === 'Tm' && !Number.isNaN(lastNum)) {
        const m = [6, 5, 4, 3, 2, 1].map(num)
        if (m.every(Number.isFinite)) tm = tlm = m
        if (lastTmY !== null && Math.abs(lastNum - lastTmY) > 1) endLine()
        lastTmY = lastNum
      } else if (op === 'Tc' && Number.isFinite(lastNum)) charSpace = lastNum
      else if (op === 'Tw' && Number.isFinite(lastNum)) wordSpace = lastNum
      else if (op === 'Tz' && Number.isFinite(lastNum)) hScale = lastNum / 100
      else if (op === 'TL' && Number.isFinite(lastNum)) leading = lastNum
    }
    stack = []
  }
  endLine()
  return lines.join('\n')
}

export async function extractPdfText(bytes: Uint8Array): Promise<string> {
  const text = latin1(bytes)
  const { streams, outside, embedded, programs } = await findStreams(text)
  const cmaps = new Map<number, CMap>()
  const globalMap = emptyMap()
  for (const s of streams) {
    if (!s.isCMap) continue
    const m = parseCMap(s.data)
    if (m.count === 0) continue
    if (s.obj !== null) cmaps.set(s.obj, m)
    mergeInto(globalMap, m)
  }
  if (outside.includes('beginbfchar') || outside.includes('beginbfrange')) mergeInto(globalMap, parseCMap(outside))
  const { byStream, global } = buildNameTables(outside + embedded, cmaps, programs)
  const results: string[] = []
  if (outside.includes('BT') && (outside.includes('Tj') || outside.includes('TJ'))) results.push(interpret(outside, null, global, globalMap, true))
  for (const s of streams) {
    if (s.isCMap || s.skip) continue
    if (!s.data.includes('Tj') && !s.data.includes('TJ') && !s.data.includes('BT')) continue
    results.push(interpret(s.data, s.obj !== null ? (byStream.get(s.obj) ?? null) : null, global, globalMap, s.data.includes('BT')))
  }
  return results.filter((r) => r.trim()).join('\n')
}
