// Picture loading, pixel compare and property compare of the in-page engine (canvas in the page).
import { pickLocaleText } from '../i18n'
import { bytesToBase64 } from '../core/bytes'
import { SIZE_LIMIT, lastComponent, readRawBytesWeb, sha256Hex, statPathWeb } from './fileStore'

export interface LoadedPicture {
  path: string
  url: string
  fileSize: number
  format: string
  sha256: string
  width: number
  height: number
  pixels: Uint8ClampedArray
  colorType: string
  bitsPerPixel: number
  hasAlpha: boolean
}

const MIME: Record<string, string> = {
  PNG: 'image/png', JPEG: 'image/jpeg', WEBP: 'image/webp', GIF: 'image/gif', BMP: 'image/bmp', ICO: 'image/x-icon', SVG: 'image/svg+xml', AVIF: 'image/avif',
}

function sniffFormat(b: Uint8Array, path: string): string {
  const at = (o: number, ...v: number[]) => v.every((x, i) => b[o + i] === x)
  const ascii = (o: number, s: string) => at(o, ...Array.from(s, (c) => c.charCodeAt(0)))
  if (at(0, 0x89, 0x50, 0x4e, 0x47)) return 'PNG'
  if (at(0, 0xff, 0xd8, 0xff)) return 'JPEG'
  if (ascii(0, 'RIFF') && ascii(8, 'WEBP')) return 'WEBP'
  if (ascii(0, 'GIF8')) return 'GIF'
  if (ascii(0, 'BM')) return 'BMP'
  if (at(0, 0, 0, 1, 0)) return 'ICO'
  const ext = lastComponent(path).split('.').pop()?.toLowerCase() ?? ''
  return ({ jpg: 'JPEG', jpeg: 'JPEG', webp: 'WEBP', gif: 'GIF', bmp: 'BMP', ico: 'ICO', svg: 'SVG', avif: 'AVIF' } as Record<string, string>)[ext] ?? 'PNG'
}

function canvas(w: number, h: number): [HTMLCanvasElement | OffscreenCanvas, CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D] {
  const c = typeof OffscreenCanvas !== 'undefined' ? new OffscreenCanvas(w, h) : Object.assign(document.createElement('canvas'), { width: w, height: h })
  const ctx = c.getContext('2d', { willReadFrequently: true }) as CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D | null
  if (!ctx) throw new Error(pickLocaleText('无法初始化 2D 画布上下文以进行图片对比', 'Failed to initialize 2D canvas context for image comparison'))
  return [c, ctx]
}

async function toPngBytes(c: HTMLCanvasElement | OffscreenCanvas): Promise<Uint8Array> {
  const blob = 'convertToBlob' in c ? await c.convertToBlob({ type: 'image/png' }) : await new Promise<Blob>((res, rej) => c.toBlob((b) => (b ? res(b) : rej(new Error('PNG'))), 'image/png'))
  return new Uint8Array(await blob.arrayBuffer())
}

/** The drawn demo pictures of the demo workspace. */
export async function demoPicturePng(left: boolean): Promise<Uint8Array> {
  const [c, g] = canvas(320, 200)
  const grad = g.createLinearGradient(0, 0, 320, 200)
  grad.addColorStop(0, '#1c223a')
  grad.addColorStop(1, '#31426e')
  g.fillStyle = grad
  g.fillRect(0, 0, 320, 200)
  g.fillStyle = '#262e44'
  g.fillRect(0, 0, 320, 32)
  g.fillStyle = '#dfe7ff'
  g.font = 'bold 13px sans-serif'
  g.fillText(left ? 'Paravonix UI v1.0' : 'Paravonix UI v1.1', 14, 21)
  g.fillStyle = '#345cc6'
  g.fillRect(20, 52, 120, 118)
  g.fillStyle = left ? '#38946c' : '#dc4a58'
  g.fillRect(170, 52, 126, 118)
  if (!left) {
    g.fillStyle = '#facc15'
    g.beginPath()
    g.arc(235, 110, 24, 0, Math.PI * 2)
    g.fill()
  }
  return toPngBytes(c)
}

export async function loadPictureWeb(path: string, side: 'left' | 'right'): Promise<LoadedPicture> {
  let bytes: Uint8Array
  let format: string
  let name = lastComponent(path) || side
  if (path.startsWith('demo://images/')) {
    bytes = await demoPicturePng(path.includes('before') || side === 'left')
    format = 'PNG'
  } else if (/^data:image\/[^;]*;base64,/i.test(path)) {
    const type = /^data:image\/([^;]*);/i.exec(path)?.[1]?.toUpperCase()
    bytes = Uint8Array.from(atob(path.slice(path.indexOf(',') + 1)), (ch) => ch.charCodeAt(0))
    format = type || 'PNG'
    name = side
  } else {
    const st = await statPathWeb(path)
    if (st && st.size > SIZE_LIMIT) {
      const mb = `${(st.size / 1048576).toFixed(1)} MB`
      throw new Error(`文件过大（${mb}），超出文本/表格/图片对比上限 64 MB，请改用十六进制对比 / File too large (${mb}) — exceeds the 64 MB limit for text/table/image compare; please use Hex Compare`)
    }
    bytes = await readRawBytesWeb(path)
    format = sniffFormat(bytes, path)
  }
  const url = path.startsWith('data:') ? path : `data:${MIME[format] ?? 'image/png'};base64,${bytesToBase64(bytes)}`
  let bitmap: ImageBitmap
  try {
    bitmap = await createImageBitmap(new Blob([bytes.slice()], { type: MIME[format] ?? 'image/png' }), { colorSpaceConversion: 'none', premultiplyAlpha: 'none' })
  } catch {
    throw new Error(pickLocaleText(`图片解码失败 (${name})：文件可能已损坏或格式不受支持`, `Failed to decode image (${name}): file may be corrupted or an unsupported format`))
  }
  const { width, height } = bitmap
  if (!width || !height) throw new Error(pickLocaleText(`图片尺寸无效（${width} × ${height}）：${name}`, `Invalid image dimensions (${width} × ${height}) for ${name}`))
  const [, g] = canvas(width, height)
  g.drawImage(bitmap, 0, 0)
  const pixels = g.getImageData(0, 0, width, height).data
  let colorType: string, bitsPerPixel: number, hasAlpha: boolean
  if (format === 'JPEG' || format === 'JPG' || format === 'BMP') [colorType, bitsPerPixel, hasAlpha] = ['Rgb8', 24, false]
  else {
    hasAlpha = false
    for (let i = 3; i < pixels.length; i += 4) if (pixels[i] < 255) { hasAlpha = true; break }
    const ihdr = format === 'PNG' && bytes.length >= 26 && String.fromCharCode(...bytes.subarray(12, 16)) === 'IHDR'
    const depth = ihdr ? bytes[24] || 8 : 8
    const ct = ihdr ? bytes[25] : -1
    if (ct === 0) [colorType, bitsPerPixel] = [depth > 8 ? 'L16' : 'L8', hasAlpha ? 32 : depth]
    else if (ct === 2) [colorType, bitsPerPixel] = hasAlpha ? ['Rgba8', depth * 4] : [depth > 8 ? 'Rgb16' : 'Rgb8', depth * 3]
    else if (ct === 4) [colorType, bitsPerPixel, hasAlpha] = [depth > 8 ? 'La16' : 'La8', depth * 2, true]
    else if (ct === 6) [colorType, bitsPerPixel, hasAlpha] = [depth > 8 ? 'Rgba16' : 'Rgba8', depth * 4, true]
    else [colorType, bitsPerPixel] = hasAlpha ? ['Rgba8', 32] : ['Rgb8', 24]
  }
  return { path, url, fileSize: bytes.length, format, sha256: await sha256Hex(bytes), width, height, pixels, colorType, bitsPerPixel, hasAlpha }
}

export async function compareImagesWeb(leftPath: string, rightPath: string, tolerance = 0, ignoreAlpha = false) {
  const [l, r] = await Promise.all([loadPictureWeb(leftPath, 'left'), loadPictureWeb(rightPath, 'right')])
  const w = Math.max(1, l.width, r.width), h = Math.max(1, l.height, r.height)
  const [c, g] = canvas(w, h)
  const img = g.createImageData(w, h)
  const out = img.data
  let mismatched = 0, maxDelta = 0
  let x0 = Infinity, y0 = Infinity, x1 = -1, y1 = -1
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const o = 4 * (y * w + x)
      const inL = x < l.width && y < l.height, inR = x < r.width && y < r.height
      let mismatch = false
      if (inL && inR) {
        const a = 4 * (y * l.width + x), b = 4 * (y * r.width + x)
        let d = Math.max(Math.abs(l.pixels[a] - r.pixels[b]), Math.abs(l.pixels[a + 1] - r.pixels[b + 1]), Math.abs(l.pixels[a + 2] - r.pixels[b + 2]))
        if (!ignoreAlpha) d = Math.max(d, Math.abs(l.pixels[a + 3] - r.pixels[b + 3]))
        maxDelta = Math.max(maxDelta, d)
        if (d > tolerance) {
          mismatch = true
          out.set([Math.min(255, 160 + Math.round((d * 95) / 255)), 36, 56, 255], o)
        } else {
          const luma = (77 * l.pixels[a] + 150 * l.pixels[a + 1] + 29 * l.pixels[a + 2]) >> 8
          const grey = Math.min(255, Math.floor(luma / 2) + 24)
          out.set([grey, grey, grey, 255], o)
        }
      } else if (inL || inR) {
        mismatch = true
        maxDelta = 255
        out.set([56, 189, 248, 255], o)
      }
      if (mismatch) {
        mismatched++
        x0 = Math.min(x0, x); y0 = Math.min(y0, y); x1 = Math.max(x1, x); y1 = Math.max(y1, y)
      }
    }
  }
  g.putImageData(img, 0, 0)
  const total = w * h
  const sameDimensions = l.width === r.width && l.height === r.height
  const meta = (p: LoadedPicture) => ({ path: p.path, width: p.width, height: p.height, format: p.format, colorType: p.colorType, fileSize: p.fileSize, sha256: p.sha256, dataUrl: p.url })
  return {
    left: meta(l),
    right: meta(r),
    stats: {
      totalPixels: total, mismatchedPixels: mismatched, mismatchPercent: total ? (mismatched / total) * 100 : 0, maxChannelDelta: maxDelta,
      sameDimensions, identical: sameDimensions && mismatched === 0,
      diffBbox: x1 < 0 ? null : { x: x0, y: y0, width: x1 - x0 + 1, height: y1 - y0 + 1, pixelCount: mismatched },
    },
    diffDataUrl: `data:image/png;base64,${bytesToBase64(await toPngBytes(c))}`,
  }
}

export async function compareImageMetadataWeb(leftPath: string, rightPath: string) {
  const [l, r] = await Promise.all([loadPictureWeb(leftPath, 'left'), loadPictureWeb(rightPath, 'right')])
  const meta = (p: LoadedPicture) => ({
    path: p.path, format: p.format, width: p.width, height: p.height, colorType: p.colorType, bitsPerPixel: p.bitsPerPixel, hasAlpha: p.hasAlpha,
    fileSize: p.fileSize, sha256: p.sha256, exif: [] as unknown[],
  })
  const yes = (v: boolean) => (v ? pickLocaleText('是', 'Yes') : pickLocaleText('否', 'No'))
  const spec: [string, string, string, (p: LoadedPicture) => string][] = [
    ['format', '格式', 'Format', (p) => p.format],
    ['dimensions', '尺寸', 'Dimensions', (p) => `${p.width} × ${p.height}`],
    ['colorType', '色彩类型', 'Color Type', (p) => p.colorType],
    ['bitsPerPixel', '色深 (位/像素)', 'Bits/Pixel', (p) => String(p.bitsPerPixel)],
    ['hasAlpha', 'Alpha 通道', 'Alpha Channel', (p) => yes(p.hasAlpha)],
    ['fileSize', '文件大小', 'File Size', (p) => String(p.fileSize)],
  ]
  const rows = spec.map(([key, zh, en, f]) => ({ group: 'basic', key, label: pickLocaleText(zh, en), left: f(l), right: f(r), differs: f(l) !== f(r) }))
  return { left: meta(l), right: meta(r), rows, differingRows: rows.filter((x) => x.differs).length }
}
