// The hex view's logic without the component: visual positions, pages, navigation, input parsing, copy
// formats, the data inspector, status and report texts, and the in-page aligner used as a fallback.
import type { HexAlignSegment, HexAlignedScan, HexDiffRange, HexScanSummary, HexSegmentKind, HexSide } from './hexTypes'

export const ROWS_PER_PAGE = 128
export const MIN_MATCH = 8
export const COPY_LIMIT = 65536
export const FOUND_SELECT_LIMIT = 64

export interface HexOptions { bytesPerRow: 8 | 16 | 32; resyncEnabled: boolean; resyncWindow: number; littleEndian: boolean }

export function normalizeOptions(raw: unknown): HexOptions {
  const o = (raw && typeof raw === 'object' ? raw : {}) as Record<string, unknown>
  const bpr = o.bytesPerRow
  const win = o.resyncWindow
  return {
    bytesPerRow: bpr === 8 || bpr === 16 || bpr === 32 ? bpr : 16,
    resyncEnabled: typeof o.resyncEnabled === 'boolean' ? o.resyncEnabled : false,
    resyncWindow: typeof win === 'number' && Number.isFinite(win) && win >= 64 ? Math.floor(win) : 1024,
    littleEndian: typeof o.littleEndian === 'boolean' ? o.littleEndian : true,
  }
}

// ---- visual positions

export interface VisualCell { left: number | null; right: number | null; kind: HexSegmentKind }

// Resync mode: each segment takes max(leftLen, rightLen) positions; the shorter side has gaps.
export class VisualMap {
  readonly segs: HexAlignSegment[]
  readonly starts: number[]
  readonly length: number
  constructor(segments: HexAlignSegment[]) {
    this.segs = segments.filter((s) => s.leftLen > 0 || s.rightLen > 0)
    this.starts = []
    let v = 0
    for (const s of this.segs) {
      this.starts.push(v)
      v += Math.max(s.leftLen, s.rightLen)
    }
    this.length = v
  }
  indexOf(v: number): number {
    let lo = 0
    let hi = this.starts.length - 1
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1
      if (this.starts[mid] <= v) lo = mid
      else hi = mid - 1
    }
    return lo
  }
  at(v: number): VisualCell | null {
    if (v < 0 || v >= this.length || !this.segs.length) return null
    const i = this.indexOf(v)
    const s = this.segs[i]
    const n = v - this.starts[i]
    return { left: n < s.leftLen ? s.leftOffset + n : null, right: n < s.rightLen ? s.rightOffset + n : null, kind: s.kind }
  }
  // The visual position of a file offset on one side (the segment that holds it).
  visualOf(side: HexSide, offset: number): number {
    const off = side === 'left' ? 'leftOffset' : 'rightOffset'
    const len = side === 'left' ? 'leftLen' : 'rightLen'
    let lo = 0
    let hi = this.segs.length - 1
    let best = -1
    while (lo <= hi) {
      const mid = (lo + hi) >> 1
      const s = this.segs[mid]
      if (s[off] <= offset) {
        if (offset < s[off] + s[len]) return this.starts[mid] + (offset - s[off])
        best = mid
        lo = mid + 1
      } else hi = mid - 1
    }
    if (best < 0) return 0
    return Math.min(this.length - 1, this.starts[best] + Math.max(0, this.segs[best][len] - 1))
  }
  // The smallest file range per side that the visual span [v0, v1) covers (length 0 when none).
  rangesFor(v0: number, v1: number): { leftOffset: number; leftLen: number; rightOffset: number; rightLen: number } {
    let lS = Infinity, lE = -Infinity, rS = Infinity, rE = -Infinity
    if (this.segs.length && v0 < this.length) {
      for (let i = this.indexOf(Math.max(0, v0)); i < this.segs.length && this.starts[i] < v1; i++) {
        const s = this.segs[i]
        const a = Math.max(v0, this.starts[i]) - this.starts[i]
        const b = Math.min(v1, this.starts[i] + Math.max(s.leftLen, s.rightLen)) - this.starts[i]
        if (a < s.leftLen) { lS = Math.min(lS, s.leftOffset + a); lE = Math.max(lE, s.leftOffset + Math.min(b, s.leftLen)) }
        if (a < s.rightLen) { rS = Math.min(rS, s.rightOffset + a); rE = Math.max(rE, s.rightOffset + Math.min(b, s.rightLen)) }
      }
    }
    return {
      leftOffset: lS === Infinity ? 0 : lS, leftLen: lS === Infinity ? 0 : lE - lS,
      rightOffset: rS === Infinity ? 0 : rS, rightLen: rS === Infinity ? 0 : rE - rS,
    }
  }
  // Non-equal stretches in visual positions.
  diffStretches(): Array<{ start: number; length: number }> {
    const out: Array<{ start: number; length: number }> = []
    this.segs.forEach((s, i) => { if (s.kind !== 'equal') out.push({ start: this.starts[i], length: Math.max(s.leftLen, s.rightLen) }) })
    return out
  }
}

// ---- pages

export function pageSizeFor(bytesPerRow: number): number { return ROWS_PER_PAGE * bytesPerRow }

export function pageStartFor(v: number, visualLength: number, bytesPerRow: number): number {
  const clamped = Math.max(0, Math.min(v, Math.max(0, visualLength - 1)))
  return clamped - (clamped % bytesPerRow)
}

export function pageLabel(start: number, visualLength: number, bytesPerRow: number): { n: number; m: number } {
  const size = pageSizeFor(bytesPerRow)
  return { n: Math.floor(start / size) + 1, m: Math.max(1, Math.ceil(visualLength / size)) }
}

// ---- differences

export interface Stretch { start: number; length: number }
export interface PickedDiff { stretch: Stretch; wrapped: boolean }

// Next: the first stretch starting after ref; previous: the last starting before it; past the ends it wraps.
export function pickDiff(stretches: Stretch[], ref: number, backward: boolean): PickedDiff | null {
  if (!stretches.length) return null
  if (!backward) {
    const hit = stretches.find((s) => s.start > ref)
    return hit ? { stretch: hit, wrapped: false } : { stretch: stretches[0], wrapped: true }
  }
  for (let i = stretches.length - 1; i >= 0; i--) if (stretches[i].start < ref) return { stretch: stretches[i], wrapped: false }
  return { stretch: stretches[stretches.length - 1], wrapped: true }
}

export function rangesAsStretches(ranges: HexDiffRange[]): Stretch[] {
  return ranges.map((r) => ({ start: r.startOffset, length: r.length }))
}

// A found stretch is selected whole when it is at most 64 bytes long, otherwise only its first byte.
export function selectionFor(start: number, length: number): { anchor: number; cursor: number } {
  const n = length <= FOUND_SELECT_LIMIT ? Math.max(1, length) : 1
  return { anchor: start, cursor: start + n - 1 }
}

// ---- input parsing

// "#256" is decimal; anything else hexadecimal with an optional "0x". Null for anything else.
export function parseOffsetInput(text: string): number | null {
  const t = text.trim()
  if (t.startsWith('#')) {
    const d = t.slice(1).trim()
    return /^\d+$/.test(d) ? Number(d) : null
  }
  const h = t.replace(/^0x/i, '')
  return /^[0-9a-f]+$/i.test(h) ? parseInt(h, 16) : null
}

export function parseFindPattern(text: string, mode: 'hex' | 'ascii'): number[] | 'invalid' | null {
  const t = text.trim()
  if (!t) return null
  if (mode === 'ascii') return Array.from(new TextEncoder().encode(t))
  const digits = t.replace(/0x/gi, '').replace(/[\s,_-]/g, '')
  if (!digits || digits.length % 2 || !/^[0-9a-f]+$/i.test(digits)) return 'invalid'
  const out: number[] = []
  for (let i = 0; i < digits.length; i += 2) out.push(parseInt(digits.slice(i, i + 2), 16))
  return out
}

// One or two hexadecimal digits after an optional "0x".
export function parseByteInput(text: string): number | null {
  const t = text.trim()
  const m = /^(?:0x)?([0-9a-f]{1,2})$/i.exec(t)
  return m ? parseInt(m[1], 16) : null
}

export function hexDigitValue(key: string): number | null {
  return /^[0-9a-f]$/i.test(key) ? parseInt(key, 16) : null
}

// The first digit sets the high half (keeping the low), the second the low half.
export function applyHexDigit(current: number, digit: number, half: 'high' | 'low'): number {
  return half === 'high' ? ((digit & 0x0f) << 4) | (current & 0x0f) : (current & 0xf0) | (digit & 0x0f)
}

// ---- copy formats

export type CopyFormat = 'Hex' | 'C Array' | 'Base64'

const hex2 = (b: number) => b.toString(16).toUpperCase().padStart(2, '0')
export const hex8 = (n: number) => n.toString(16).toUpperCase().padStart(8, '0')

export function formatCopy(bytes: ArrayLike<number>, format: CopyFormat): string {
  const arr = Array.from(bytes)
  if (format === 'Hex') return arr.map(hex2).join(' ')
  if (format === 'Base64') {
    let s = ''
    for (let i = 0; i < arr.length; i += 0x8000) s += String.fromCharCode(...arr.slice(i, i + 0x8000))
    return btoa(s)
  }
  const lines: string[] = []
  for (let i = 0; i < arr.length; i += 12) lines.push('  ' + arr.slice(i, i + 12).map((b) => '0x' + hex2(b)).join(', '))
  return [`const unsigned char data[${arr.length}] = {`, lines.join(',\n'), '};'].join('\n')
}

// ---- data inspector

export interface Inspection { u8: string; i8: string; bin: string; u16?: string; i16?: string; u32?: string; f32?: string }

export function inspectBytes(bytes: number[], littleEndian: boolean): Inspection | null {
  if (!bytes.length) return null
  const buf = new DataView(new Uint8Array(bytes.slice(0, 8)).buffer)
  const out: Inspection = {
    u8: String(buf.getUint8(0)), i8: String(buf.getInt8(0)), bin: bytes[0].toString(2).padStart(8, '0'),
  }
  if (bytes.length >= 2) { out.u16 = String(buf.getUint16(0, littleEndian)); out.i16 = String(buf.getInt16(0, littleEndian)) }
  if (bytes.length >= 4) {
    out.u32 = String(buf.getUint32(0, littleEndian))
    const f = buf.getFloat32(0, littleEndian)
    out.f32 = Number.isFinite(f) ? String(Number(f.toPrecision(6))) : String(f)
  }
  return out
}

export interface InspectorPart { side: HexSide; rows: Array<[string, string]> }

// Up to eight bytes from each side's offset under the cursor, read as the inspector's number types.
export function inspectorParts(offsets: { left: number | null; right: number | null } | null, byteAt: (side: HexSide, off: number) => number | null,
  sideSize: (side: HexSide) => number, littleEndian: boolean): InspectorPart[] {
  if (!offsets) return []
  const out: InspectorPart[] = []
  for (const side of ['left', 'right'] as HexSide[]) {
    const off = side === 'left' ? offsets.left : offsets.right
    if (off === null) continue
    const bytes: number[] = []
    for (let k = 0; k < 8; k++) {
      const b = byteAt(side, off + k)
      if (b === null || off + k >= sideSize(side)) break
      bytes.push(b)
    }
    const r = inspectBytes(bytes, littleEndian)
    if (!r) continue
    const rows: Array<[string, string]> = [['U8', r.u8], ['I8', r.i8], ['Bin', r.bin]]
    if (r.u16 !== undefined) rows.push(['U16', r.u16], ['I16', r.i16!])
    if (r.u32 !== undefined) rows.push(['U32', r.u32], ['F32', r.f32!])
    out.push({ side, rows })
  }
  return out
}

// ---- texts

export type Pick = (zh: string, en: string) => string

export function statusText(pick: Pick, fmtSize: (n: number) => string, scan: HexScanSummary, aligned: HexAlignedScan | null): string {
  if (aligned) {
    return pick(
      `十六进制重同步对比 · 左 ${fmtSize(aligned.leftSize)} / 右 ${fmtSize(aligned.rightSize)} · ${aligned.diffSegments} 处差异段 (重同步 ${aligned.resyncPoints} 次)`,
      `Hex resync compare · L ${fmtSize(aligned.leftSize)} / R ${fmtSize(aligned.rightSize)} · ${aligned.diffSegments} diff segments (${aligned.resyncPoints} resyncs)`)
  }
  const plus = scan.truncatedRanges ? '+' : ''
  return pick(
    `十六进制对比 · 左 ${fmtSize(scan.leftSize)} / 右 ${fmtSize(scan.rightSize)} · 差异字节 ${scan.diffBytes} (${scan.diffRanges.length}${plus} 段)`,
    `Hex compare · L ${fmtSize(scan.leftSize)} / R ${fmtSize(scan.rightSize)} · ${scan.diffBytes} diff bytes (${scan.diffRanges.length}${plus} ranges)`)
}


export function reportText(pick: Pick, fmtSize: (n: number) => string, leftPath: string, rightPath: string,
  scan: HexScanSummary, aligned: HexAlignedScan | null): string {
  const lines: string[] = [
    pick('霁岚比对 Paravonix — 十六进制对比摘要', 'Paravonix — Hex Compare Summary'),
    '='.repeat(40),
    `${pick('左侧文件', 'Left File')}:  ${leftPath}`,
    `${pick('右侧文件', 'Right File')}: ${rightPath}`,
  ]
  const sizes = (l: number, r: number) => `Sizes:      L=${fmtSize(l)} (${l} B)  |  R=${fmtSize(r)} (${r} B)`
  if (aligned) {
    lines.push('Mode:       Content Resync', sizes(aligned.leftSize, aligned.rightSize),
      `Diff Stats: ${aligned.diffSegments} diff segment(s), L=${aligned.leftDiffBytes} B, R=${aligned.rightDiffBytes} B, resync points=${aligned.resyncPoints}`,
      '', '--- Diff Segments (up to 200) ---')
    const diffs = aligned.segments.filter((s) => s.kind !== 'equal')
    diffs.slice(0, 200).forEach((s, i) => lines.push(
      `#${i + 1} [${s.kind.toUpperCase()}] L:0x${hex8(s.leftOffset)} (${s.leftLen} B)  ⇄  R:0x${hex8(s.rightOffset)} (${s.rightLen} B)`))
    if (diffs.length > 200) lines.push(`... ${diffs.length - 200} more segment(s) omitted`)
  } else {
    lines.push('Mode:       Offset Positional Compare', sizes(scan.leftSize, scan.rightSize),
      `Diff Stats: ${scan.diffBytes} differing byte(s), ${scan.diffRanges.length} diff range(s)`,
      '', '--- Diff Ranges (up to 200) ---')
    scan.diffRanges.slice(0, 200).forEach((r, i) => lines.push(
      `#${i + 1} 0x${hex8(r.startOffset)} .. 0x${hex8(r.startOffset + r.length - 1)} (${r.length} B)`))
    if (scan.diffRanges.length > 200) lines.push(`... ${scan.diffRanges.length - 200} more range(s) omitted`)
  }
  return lines.join('\n') + '\n'
}

// ---- bookmarks

export interface Bookmark { side: HexSide; offset: number; label: string }

export function toggleBookmark(list: Bookmark[], side: HexSide, offset: number): Bookmark[] {
  const i = list.findIndex((b) => b.side === side && b.offset === offset)
  if (i >= 0) return list.filter((_, k) => k !== i)
  return [...list, { side, offset, label: '0x' + hex8(offset) }].sort((a, b) => a.offset - b.offset || (a.side < b.side ? -1 : 1))
}

export function pickBookmark(list: Bookmark[], ref: number, backward: boolean): Bookmark | null {
  if (!list.length) return null
  if (!backward) return list.find((b) => b.offset > ref) ?? list[0]
  for (let i = list.length - 1; i >= 0; i--) if (list[i].offset < ref) return list[i]
  return list[list.length - 1]
}

// ---- in-page aligner (the first 64 KiB), for hosts without the native aligned scan

function pushMerged(list: HexAlignSegment[], kind: HexSegmentKind, lo: number, ll: number, ro: number, rl: number) {
  if (ll === 0 && rl === 0) return
  const k: HexSegmentKind = kind === 'replace' ? (ll === 0 ? 'insert' : rl === 0 ? 'delete' : 'replace') : kind
  const last = list[list.length - 1]
  if (last && last.kind === k && last.leftOffset + last.leftLen === lo && last.rightOffset + last.rightLen === ro) {
    last.leftLen += ll
    last.rightLen += rl
    return
  }
  list.push({ kind: k, leftOffset: lo, leftLen: ll, rightOffset: ro, rightLen: rl })
}

export function alignInPage(left: ArrayLike<number>, right: ArrayLike<number>, leftSize: number, rightSize: number,
  windowIn: number, minMatchIn: number): HexAlignedScan {
  const win = Math.max(16, Math.min(4096, windowIn))
  const mm = Math.max(2, Math.min(32, minMatchIn))
  const nl = left.length
  const nr = right.length
  const segs: HexAlignSegment[] = []
  let L = 0
  let R = 0
  let resync = 0
  const matchAt = (i: number, j: number) => {
    if (i + mm > nl || j + mm > nr) return false
    for (let k = 0; k < mm; k++) if (left[i + k] !== right[j + k]) return false
    return true
  }
  while (L < nl && R < nr) {
    let M = L
    let S = R
    while (M < nl && S < nr && left[M] === right[S]) { M++; S++ }
    if (M > L) pushMerged(segs, 'equal', L, M - L, R, S - R)
    L = M
    R = S
    if (L >= nl || R >= nr) break
    let best: [number, number] | null = null
    for (let i = 0; i <= win && (!best || i <= best[0] + best[1]); i++) {
      for (let j = 0; j <= win; j++) {
        if (best && i + j > best[0] + best[1]) break
        if (!matchAt(L + i, R + j)) continue
        const better = !best || i + j < best[0] + best[1] || Math.abs(i - j) < Math.abs(best[0] - best[1])
        if (better) best = [i, j]
        break
      }
    }
    if (best) {
      pushMerged(segs, 'replace', L, best[0], R, best[1])
      resync++
      L += best[0]
      R += best[1]
    } else {
      const f = Math.max(1, Math.min(win, nl - L, nr - R))
      pushMerged(segs, 'replace', L, f, R, f)
      L += f
      R += f
    }
  }
  pushMerged(segs, 'delete', L, Math.max(0, nl - L), R, 0)
  pushMerged(segs, 'insert', nl, 0, R, Math.max(0, nr - R))
  const diffs = segs.filter((s) => s.kind !== 'equal')
  return {
    leftSize, rightSize, segments: segs, diffSegments: diffs.length,
    leftDiffBytes: diffs.reduce((a, s) => a + s.leftLen, 0), rightDiffBytes: diffs.reduce((a, s) => a + s.rightLen, 0),
    resyncPoints: resync, truncated: leftSize > nl || rightSize > nr,
  }
}
