import { afterEach, describe, expect, it } from 'vitest'
import { currentLocale } from '../src/i18n'
import { byLanguage, pictureLabel, pictureLabels } from '../src/views/pictureCompare/labels'
import {
  bitsPerPixel, boxZoom, canvasPointAt, clampCentre, computeBbox, fallbackMetadata, fitZoom, formatFileSize, hexColour,
  histogram, histogramPoints, inspectStatus, metadataCell, normalizeOptions, paneToCanvasDelta, rgbaText, statusText,
  swipePercent, wheelFactor, zoomAbout,
} from '../src/views/pictureCompare/logic'
import type { ImageCompareResult } from '../src/core/wire/picture'
import type { Rgba } from '../src/views/pictureCompare/types'

function result(lw: number, lh: number, rw: number, rh: number): ImageCompareResult {
  const meta = (w: number, h: number, colorType: string, fileSize: number, sha256: string, format = 'PNG') =>
    ({ path: '/p', width: w, height: h, format, colorType, fileSize, sha256, dataUrl: '' })
  return {
    left: meta(lw, lh, 'Rgb8', 1000, 'a'.repeat(64)),
    right: meta(rw, rh, 'Rgba8', 1000, 'b'.repeat(64), 'JPEG'),
    diffDataUrl: 'data:image/png;base64,AAAA',
    stats: { totalPixels: 1, mismatchedPixels: 1234567, mismatchPercent: 12.3456, maxChannelDelta: 40, identical: false,
      sameDimensions: false, diffBbox: null },
  }
}

function rgba(w: number, h: number, px: (x: number, y: number) => number[]): Rgba {
  const data = new Uint8ClampedArray(w * h * 4)
  for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) data.set(px(x, y), (y * w + x) * 4)
  return { width: w, height: h, data }
}

afterEach(() => { currentLocale.value = 'en-US' })

describe('picture compare preferences', () => {
  it('validates stored values', () => {
    const cases: Array<[unknown, number, string]> = [
      [{ tolerance: 300 }, 128, 'diff'], [{ tolerance: 4.6 }, 5, 'diff'], [{ tolerance: '7' }, 5, 'diff'],
      [{ tolerance: -3, viewMode: 'swipe' }, 0, 'swipe'], [{ viewMode: 'mosaic' }, 5, 'diff'], [null, 5, 'diff'],
      [{ tolerance: Number.NaN }, 5, 'diff'],
    ]
    for (const [raw, tol, mode] of cases) {
      const o = normalizeOptions(raw)
      expect([o.tolerance, o.viewMode]).toEqual([tol, mode])
    }
    expect(normalizeOptions({})).toMatchObject({ ignoreAlpha: false, showBbox: true, showMetadata: false, onlyDiffMeta: false, showHistogram: false })
  })
})

describe('picture compare facts', () => {
  it('builds the seven basic rows when the metadata command failed', () => {
    const m = fallbackMetadata(result(100, 100, 120, 80))
    expect(m.rows.map((r) => r.key)).toEqual(['dimensions', 'format', 'colorType', 'bitsPerPixel', 'hasAlpha', 'fileSize', 'sha256'])
    expect(m.rows[0]).toMatchObject({ left: '100 × 100', right: '120 × 80', differs: true, group: 'basic', label: 'Dimensions' })
    expect(m.rows[3]).toMatchObject({ left: '24', right: '32' })
    expect(m.rows[4]).toMatchObject({ left: 'false', right: 'true' })
    expect(m.rows[5].differs).toBe(false)
    expect(m.differingRows).toBe(6)
    expect(['L8', 'La8', 'L16', 'Rgb16', 'Rgba32F', 'X'].map(bitsPerPixel)).toEqual([8, 16, 16, 48, 128, 32])
  })

  it('formats sizes, cells and the status text', () => {
    expect([1023, 1024, 1536, 1048576 * 3.5, 1024 ** 3 * 2].map(formatFileSize)).toEqual(['1023 B', '1.0 KB', '1.5 KB', '3.50 MB', '2.00 GB'])
    const row = { key: 'sha256', group: 'basic', label: 'SHA-256', left: null, right: null, differs: false }
    expect(metadataCell(row, 'f'.repeat(64), 'Yes', 'No')).toBe('f'.repeat(16) + '…')
    expect(metadataCell(row, null, 'Yes', 'No')).toBe('—')
    expect(metadataCell({ ...row, key: 'hasAlpha' }, 'true', 'Yes', 'No')).toBe('Yes')
    expect(metadataCell({ ...row, key: 'fileSize' }, '2048', 'Yes', 'No')).toBe('2.0 KB')
    expect(metadataCell({ ...row, group: 'exif', key: 'Tiff.Make' }, '"Canon"', 'Yes', 'No')).toBe('"Canon"')
    expect(statusText('Picture Compare', 'Diff pixels', 'Max Δ', result(1, 1, 1, 1), 'en-US'))
      .toBe('Picture Compare · Diff pixels 1,234,567 (12.35%) · Max Δ 40')
  })
})

describe('picture compare zoom, pan and pointer', () => {
  it('fits the extent of the smallest pane with a cap', () => {
    const panes = [{ width: 428, height: 328 }, { width: 628, height: 528 }, { width: 0, height: 0 }]
    expect(fitZoom(panes, { width: 200, height: 100 }, 0, 1)).toBe(1)
    expect(fitZoom(panes, { width: 200, height: 100 }, 0, 16)).toBe(2)
    expect(fitZoom(panes, { width: 200, height: 100 }, 90, 16)).toBe(1.5)
    expect(fitZoom(panes, { width: 100, height: 400 }, 90, 16)).toBe(1)
    expect(fitZoom([], { width: 452, height: 100 }, 0, 16)).toBe(1)  // 480 × 360 when no pane has a size
    expect(fitZoom(panes, { width: 1e7, height: 1 }, 0, 16)).toBe(0.02)
  })

  it('maps pane points to canvas pixels through rotation and mirroring', () => {
    const c = { x: 50, y: 50 }
    expect(canvasPointAt({ x: 10, y: 0 }, c, 1, 0, false, false)).toEqual({ x: 60, y: 50 })
    expect(canvasPointAt({ x: 10, y: 0 }, c, 2, 0, false, false)).toEqual({ x: 55, y: 50 })
    expect(canvasPointAt({ x: 10, y: 0 }, c, 1, 90, false, false)).toEqual({ x: 50, y: 40 })
    expect(canvasPointAt({ x: 10, y: 0 }, c, 1, 0, true, false)).toEqual({ x: 40, y: 50 })
    expect(canvasPointAt({ x: 0, y: 10 }, c, 1, 180, false, true)).toEqual({ x: 50, y: 60 })
    expect(paneToCanvasDelta({ x: 0, y: 10 }, 1, 270, false, false)).toEqual({ x: -10, y: 0 })
  })

  it('keeps the canvas point under the cursor when zooming', () => {
    const c = { x: 50, y: 40 }
    const off = { x: 30, y: -20 }
    for (const rot of [0, 90, 180, 270]) {
      const before = canvasPointAt(off, c, 1, rot, true, false)
      const next = zoomAbout(c, 1, 2.5, off, rot, true, false)
      const d = paneToCanvasDelta(off, 2.5, rot, true, false)
      expect(Math.floor(next.x + d.x)).toBe(before.x)
      expect(Math.floor(next.y + d.y)).toBe(before.y)
    }
    expect([wheelFactor(-1000), wheelFactor(1000), wheelFactor(0)]).toEqual([1.4, 0.7, 1])
  })

  it('clamps the centre to the canvas extent and zooms to the box', () => {
    expect(clampCentre({ x: -5, y: 500 }, { width: 100, height: 60 }, 0)).toEqual({ x: 0, y: 60 })
    expect(clampCentre({ x: -50, y: 500 }, { width: 100, height: 60 }, 90)).toEqual({ x: 20, y: 80 })
    expect(boxZoom([{ width: 448, height: 448 }], { x: 0, y: 0, width: 2, height: 100, pixelCount: 1 }, 0)).toBe(4)
    expect(boxZoom([{ width: 448, height: 448 }], { x: 0, y: 0, width: 1, height: 1, pixelCount: 1 }, 0)).toBe(16)
    expect(swipePercent(33.4, 100)).toBe(33)
    expect(swipePercent(-3, 100)).toBe(0)
  })
})

describe('picture compare inspector and page-side pixels', () => {
  it('tells both sides, overhang and empty on 100 × 100 against 120 × 80', () => {
    const l = { width: 100, height: 100 }
    const r = { width: 120, height: 80 }
    expect(inspectStatus(110, 90, l, r, null, null, 5, false)).toEqual({ kind: 'empty' })
    expect(inspectStatus(110, 50, l, r, null, [1, 2, 3, 255], 5, false)).toEqual({ kind: 'overhang' })
    expect(inspectStatus(5, 5, l, r, [10, 20, 30, 255], [10, 26, 30, 200], 5, false))
      .toEqual({ kind: 'both', deltas: [0, 6, 0, 55], max: 55, differs: true })
    expect(inspectStatus(5, 5, l, r, [10, 20, 30, 255], [10, 25, 30, 0], 5, true))
      .toEqual({ kind: 'both', deltas: [0, 5, 0, 0], max: 5, differs: false })
    expect(hexColour([255, 0, 16, 255])).toBe('#FF0010')
    expect(hexColour([255, 0, 16, 128])).toBe('#FF001080')
    expect(rgbaText([1, 2, 3, 4])).toBe('rgba(1, 2, 3, 4)')
  })

  it('computes the box like the native side when the result has none', () => {
    const l = rgba(4, 3, () => [0, 0, 0, 255])
    const r = rgba(5, 2, (x, y) => (x === 1 && y === 1 ? [9, 0, 0, 255] : [0, 0, 0, 255]))
    expect(computeBbox(l, r, 5, false)).toEqual({ x: 0, y: 0, width: 5, height: 3, pixelCount: 1 + 2 + 4 })
    expect(computeBbox(l, l, 0, false)).toBeNull()
  })

  it('counts histograms and draws them in a 256 × 64 box', () => {
    const img = rgba(2, 2, (x) => (x ? [255, 0, 0, 255] : [0, 0, 0, 255]))
    const h = histogram(img)
    expect([h.r[255], h.r[0], h.g[0], h.l[76], h.scale]).toEqual([2, 2, 4, 2, 4])
    expect(h.mean).toBeCloseTo(38, 5)
    expect(h.std).toBeCloseTo(38, 5)
    const pts = histogramPoints(h.g, h.scale).split(' ')
    expect(pts[0]).toBe('0.0,64.0')
    expect(pts[1]).toBe('0.0,3.0')
    expect(pts[pts.length - 1]).toBe('256.0,64.0')
  })
})

describe('picture compare labels', () => {
  it('has the 82 own keys and falls back by language', () => {
    expect(Object.keys(pictureLabels)).toHaveLength(82)
    expect(pictureLabel('diffMapTitle', 'en-US')).toBe('Tolerance Pixel Diff (Red = changed / Cyan = overhang)')
    expect(pictureLabel('metadataFallbackNote', 'zh-CN')).toBe('基础图像元数据摘要')
    expect(pictureLabel('inspectorOverhang', 'fr-FR')).toBe('尺寸超出')
    expect(pictureLabel('compare', 'fr-FR')).not.toBe('compare')  // shared labels follow the language
    expect(pictureLabel('noSuchKey', 'en-US')).toBe('noSuchKey')
    currentLocale.value = 'zh-CN'
    expect(byLanguage('导出图片', 'Export Image')).toBe('导出图片')
    currentLocale.value = 'ru-RU'
    expect(byLanguage('导出图片', 'Export Image')).toBe('Export Image')
  })
})
