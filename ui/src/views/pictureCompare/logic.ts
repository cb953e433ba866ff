// The picture compare view's rules, free of Vue and the DOM so that they are tested directly.
import type { DiffBoundingBox, ImageCompareResult, ImageMetadataCompare, MetadataRow } from '../../core/wire/picture'
import type { Channel, PictureViewOptions, Rgba, ViewMode } from './types'

export const MIN_ZOOM = 0.02
export const MAX_ZOOM = 16
export const VIEW_MODES: readonly ViewMode[] = ['diff', 'sideBySide', 'swipe', 'blend']
export const CHANNELS: readonly Channel[] = ['rgb', 'r', 'g', 'b', 'a', 'luma']
export const PICK_EXTENSIONS = ['png', 'jpg', 'jpeg', 'webp', 'gif', 'bmp', 'ico', 'tif', 'tiff']

// ---- stored preferences ----

export function normalizeOptions(raw: unknown): PictureViewOptions {
  const o = (raw && typeof raw === 'object' ? raw : {}) as Record<string, unknown>
  const mode = VIEW_MODES.includes(o.viewMode as ViewMode) ? (o.viewMode as ViewMode) : 'diff'
  const t = o.tolerance
  const tolerance = typeof t === 'number' && Number.isFinite(t) ? Math.min(128, Math.max(0, Math.round(t))) : 5
  const flag = (v: unknown, d: boolean) => (typeof v === 'boolean' ? v : d)
  return {
    viewMode: mode,
    tolerance,
    ignoreAlpha: flag(o.ignoreAlpha, false),
    showBbox: flag(o.showBbox, true),
    showMetadata: flag(o.showMetadata, false),
    onlyDiffMeta: flag(o.onlyDiffMeta, false),
    showHistogram: flag(o.showHistogram, false),
  }
}

// ---- facts and metadata ----

export function bitsPerPixel(colorType: string): number {
  switch (colorType) {
    case 'L8': return 8
    case 'La8': case 'L16': return 16
    case 'Rgb8': return 24
    case 'Rgba8': case 'La16': return 32
    case 'Rgb16': return 48
    case 'Rgba16': return 64
    case 'Rgb32F': return 96
    case 'Rgba32F': return 128
    default: return 32
  }
}

export function hasAlphaType(colorType: string): boolean {
  return /a|A/.test(colorType)
}

export function fallbackMetadata(r: ImageCompareResult): ImageMetadataCompare {
  const side = (m: ImageCompareResult['left']) => ({
    dimensions: `${m.width} × ${m.height}`,
    format: m.format,
    colorType: m.colorType,
    bitsPerPixel: String(bitsPerPixel(m.colorType)),
    hasAlpha: hasAlphaType(m.colorType) ? 'true' : 'false',
    fileSize: String(m.fileSize),
    sha256: m.sha256,
  })
  const l = side(r.left)
  const rr = side(r.right)
  const labels: Array<[keyof typeof l, string]> = [
    ['dimensions', 'Dimensions'], ['format', 'Format'], ['colorType', 'Color type'], ['bitsPerPixel', 'Bits per pixel'],
    ['hasAlpha', 'Alpha channel'], ['fileSize', 'File size'], ['sha256', 'SHA-256'],
  ]
  const rows: MetadataRow[] = labels.map(([key, label]) => ({
    key, group: 'basic', label, left: l[key], right: rr[key], differs: l[key] !== rr[key],
  }))
  return { rows, differingRows: rows.filter((x) => x.differs).length }
}

export function formatFileSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`
  if (bytes < 1024 ** 2) return `${(bytes / 1024).toFixed(1)} KB`
  if (bytes < 1024 ** 3) return `${(bytes / 1024 ** 2).toFixed(2)} MB`
  return `${(bytes / 1024 ** 3).toFixed(2)} GB`
}

export const BASIC_LABEL_KEYS: Record<string, string> = {
  dimensions: 'metaDimensions', format: 'metaFormat', colorType: 'metaColorType', bitsPerPixel: 'metaBitsPerPixel',
  hasAlpha: 'metaHasAlpha', fileSize: 'metaFileSize', sha256: 'metaSha256',
}

// A metadata cell as shown; the full text is its tooltip.
export function metadataCell(row: MetadataRow, value: string | null, yes: string, no: string): string {
  if (value === null || value === undefined) return '—'
  if (row.group === 'basic') {
    if (row.key === 'fileSize' && /^\d+$/.test(value)) return formatFileSize(Number(value))
    if (row.key === 'hasAlpha') return value === 'true' ? yes : no
    if (row.key === 'sha256' && value.length > 20) return value.slice(0, 16) + '…'
  }
  return value
}

// ---- status ----

export function groupDigits(n: number, locale?: string): string {
  try { return n.toLocaleString(locale) } catch { return String(n) }
}

export function statusText(prefix: string, diffLabel: string, maxLabel: string, r: ImageCompareResult, locale?: string): string {
  const s = r.stats
  return `${prefix} · ${diffLabel} ${groupDigits(s.mismatchedPixels, locale)} (${s.mismatchPercent.toFixed(2)}%) · ${maxLabel} ${s.maxChannelDelta}`
}

// ---- canvas, zoom and pan ----

export interface Size { width: number; height: number }

export function canvasSize(r: ImageCompareResult | null): Size {
  if (!r) return { width: 1, height: 1 }
  return { width: Math.max(r.left.width, r.right.width, 1), height: Math.max(r.left.height, r.right.height, 1) }
}

export function clampZoom(z: number): number {
  return Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, z))
}

export function wheelFactor(deltaY: number): number {
  return Math.min(1.4, Math.max(0.7, Math.exp(-0.0015 * deltaY)))
}

const rotated = (rotation: number) => rotation === 90 || rotation === 270

// The panes that have a size decide; 480 × 360 when none has.
export function smallestPane(panes: Size[]): Size {
  const sized = panes.filter((p) => p.width > 0 && p.height > 0)
  if (!sized.length) return { width: 480, height: 360 }
  return { width: Math.min(...sized.map((p) => p.width)), height: Math.min(...sized.map((p) => p.height)) }
}

export function fitZoom(panes: Size[], canvas: Size, rotation: number, cap: number): number {
  const pane = smallestPane(panes)
  const aw = Math.max(32, pane.width - 28)
  const ah = Math.max(32, pane.height - 28)
  const ew = rotated(rotation) ? canvas.height : canvas.width
  const eh = rotated(rotation) ? canvas.width : canvas.height
  return clampZoom(Math.min(aw / ew, ah / eh, cap))
}

export interface Point { x: number; y: number }

export function clampCentre(c: Point, canvas: Size, rotation: number): Point {
  const ex = rotated(rotation) ? canvas.height : canvas.width
  const ey = rotated(rotation) ? canvas.width : canvas.height
  const cx = Math.min(canvas.width / 2 + ex / 2, Math.max(canvas.width / 2 - ex / 2, c.x))
  const cy = Math.min(canvas.height / 2 + ey / 2, Math.max(canvas.height / 2 - ey / 2, c.y))
  return { x: cx, y: cy }
}

// Zooms about a pane point (pixels from the pane's centre) so that the canvas point under it stays there.
export function zoomAbout(centre: Point, zoom: number, next: number, offset: Point, rotation: number, flipH: boolean,
  flipV: boolean): Point {
  const before = paneToCanvasDelta(offset, zoom, rotation, flipH, flipV)
  const after = paneToCanvasDelta(offset, next, rotation, flipH, flipV)
  return { x: centre.x + before.x - after.x, y: centre.y + before.y - after.y }
}

// A pane offset from the pane centre (screen pixels) as a canvas offset: undo the rotation, then the mirror.
export function paneToCanvasDelta(d: Point, zoom: number, rotation: number, flipH: boolean, flipV: boolean): Point {
  let x = d.x / zoom
  let y = d.y / zoom
  const rad = (-rotation * Math.PI) / 180
  const rx = Math.round((x * Math.cos(rad) - y * Math.sin(rad)) * 1e9) / 1e9
  const ry = Math.round((x * Math.sin(rad) + y * Math.cos(rad)) * 1e9) / 1e9
  // + 0 turns -0 into 0.
  x = (flipH ? -rx : rx) + 0
  y = (flipV ? -ry : ry) + 0
  return { x, y }
}

export function canvasPointAt(offset: Point, centre: Point, zoom: number, rotation: number, flipH: boolean, flipV: boolean): Point {
  const d = paneToCanvasDelta(offset, zoom, rotation, flipH, flipV)
  return { x: Math.floor(centre.x + d.x), y: Math.floor(centre.y + d.y) }
}

export function isClick(dx: number, dy: number): boolean {
  return Math.abs(dx) <= 3 && Math.abs(dy) <= 3
}

export function boxZoom(panes: Size[], box: DiffBoundingBox, rotation: number): number {
  const pane = smallestPane(panes)
  const aw = Math.max(48, pane.width - 48)
  const ah = Math.max(48, pane.height - 48)
  const bw = Math.max(rotated(rotation) ? box.height : box.width, 8)
  const bh = Math.max(rotated(rotation) ? box.width : box.height, 8)
  return clampZoom(Math.min(aw / bw, ah / bh))
}

// ---- pixel inspector ----

export function pixelAt(img: Rgba | null, x: number, y: number): [number, number, number, number] | null {
  if (!img || x < 0 || y < 0 || x >= img.width || y >= img.height) return null
  const i = (y * img.width + x) * 4
  return [img.data[i], img.data[i + 1], img.data[i + 2], img.data[i + 3]]
}

const hex2 = (v: number) => v.toString(16).toUpperCase().padStart(2, '0')

export function hexColour(p: readonly number[]): string {
  return '#' + hex2(p[0]) + hex2(p[1]) + hex2(p[2]) + (p[3] < 255 ? hex2(p[3]) : '')
}

export function rgbaText(p: readonly number[]): string {
  return `rgba(${p[0]}, ${p[1]}, ${p[2]}, ${p[3]})`
}

export type InspectStatus =
  | { kind: 'both'; deltas: [number, number, number, number]; max: number; differs: boolean }
  | { kind: 'overhang' }
  | { kind: 'empty' }

export interface SideCover { width: number; height: number }

export function inspectStatus(x: number, y: number, left: SideCover, right: SideCover, lp: readonly number[] | null,
  rp: readonly number[] | null, tolerance: number, ignoreAlpha: boolean): InspectStatus {
  const inL = x >= 0 && y >= 0 && x < left.width && y < left.height
  const inR = x >= 0 && y >= 0 && x < right.width && y < right.height
  if (inL && inR) {
    if (!lp || !rp) return { kind: 'both', deltas: [0, 0, 0, 0], max: 0, differs: false }
    const d: [number, number, number, number] = [
      Math.abs(lp[0] - rp[0]), Math.abs(lp[1] - rp[1]), Math.abs(lp[2] - rp[2]), ignoreAlpha ? 0 : Math.abs(lp[3] - rp[3]),
    ]
    const max = Math.max(...d)
    return { kind: 'both', deltas: d, max, differs: max > tolerance }
  }
  if (inL || inR) return { kind: 'overhang' }
  return { kind: 'empty' }
}

export function deltaText(s: Extract<InspectStatus, { kind: 'both' }>): string {
  return ` · Δ${s.max} (${s.deltas.join(',')})`
}

// ---- box computed in the page (only when the result carries no box field at all) ----

export function computeBbox(l: Rgba, r: Rgba, tolerance: number, ignoreAlpha: boolean): DiffBoundingBox | null {
  const W = Math.max(l.width, r.width, 1)
  const H = Math.max(l.height, r.height, 1)
  let minX = Infinity, minY = Infinity, maxX = -1, maxY = -1, count = 0
  for (let y = 0; y < H; y++) {
    for (let x = 0; x < W; x++) {
      const a = pixelAt(l, x, y)
      const b = pixelAt(r, x, y)
      let hit = false
      if (a && b) {
        let d = Math.max(Math.abs(a[0] - b[0]), Math.abs(a[1] - b[1]), Math.abs(a[2] - b[2]))
        if (!ignoreAlpha) d = Math.max(d, Math.abs(a[3] - b[3]))
        hit = d > tolerance
      } else {
        hit = !!(a || b)
      }
      if (hit) {
        count++
        minX = Math.min(minX, x); maxX = Math.max(maxX, x); minY = Math.min(minY, y); maxY = Math.max(maxY, y)
      }
    }
  }
  if (!count) return null
  return { x: minX, y: minY, width: maxX - minX + 1, height: maxY - minY + 1, pixelCount: count }
}

// ---- histograms and channels ----

export const luma = (r: number, g: number, b: number) => Math.min(255, Math.round(0.299 * r + 0.587 * g + 0.114 * b))

export interface Histogram { r: number[]; g: number[]; b: number[]; l: number[]; scale: number; mean: number; std: number }

export function histogram(img: Rgba): Histogram {
  const r = new Array(256).fill(0), g = new Array(256).fill(0), b = new Array(256).fill(0), l = new Array(256).fill(0)
  const d = img.data
  const n = img.width * img.height
  let sum = 0, sq = 0
  for (let i = 0; i < n * 4; i += 4) {
    r[d[i]]++; g[d[i + 1]]++; b[d[i + 2]]++
    const y = luma(d[i], d[i + 1], d[i + 2])
    l[y]++
    sum += y
    sq += y * y
  }
  const mean = n ? sum / n : 0
  const std = n ? Math.sqrt(Math.max(0, sq / n - mean * mean)) : 0
  const scale = Math.max(1, ...r, ...g, ...b)
  return { r, g, b, l, scale, mean, std }
}

export function histogramPoints(counts: number[], scale: number): string {
  const pts = counts.map((c, bin) => `${((bin / 255) * 256).toFixed(1)},${(64 - (c / scale) * 61).toFixed(1)}`)
  return `0.0,64.0 ${pts.join(' ')} 256.0,64.0`
}

// One channel (or the luminance) as an opaque grey picture.
export function isolateChannel(img: Rgba, channel: Channel): Uint8ClampedArray {
  const d = img.data
  const out = new Uint8ClampedArray(d.length)
  const k = channel === 'r' ? 0 : channel === 'g' ? 1 : channel === 'b' ? 2 : 3
  for (let i = 0; i < d.length; i += 4) {
    const v = channel === 'luma' ? luma(d[i], d[i + 1], d[i + 2]) : d[i + k]
    out[i] = out[i + 1] = out[i + 2] = v
    out[i + 3] = 255
  }
  return out
}

// ---- export ----

export function base64Payload(dataUrl: string): string | null {
  const i = dataUrl.indexOf(',')
  return i < 0 ? null : dataUrl.slice(i + 1)
}

// ---- swipe ----

export function swipePercent(x: number, canvasWidth: number): number {
  return Math.min(100, Math.max(0, Math.round((x / canvasWidth) * 100)))
}
