// Loaded into chromium by tests/inpagePictures.test.ts: the picture compare with the page's own canvas.
import { writeRawBytesWeb } from '../../src/engine/fileStore'
import { compareImageMetadataWeb, compareImagesWeb } from '../../src/engine/pictureCompare'

const fromB64 = (b64: string) => Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))
async function timed<T>(f: () => Promise<T>): Promise<{ ok?: T; error?: string }> {
  try {
    return { ok: await f() }
  } catch (e) {
    return { error: e instanceof Error ? e.message : String(e) }
  }
}
;(window as unknown as Record<string, unknown>).__pictures = {
  compare: (l: string, r: string, tolerance: number, ignoreAlpha: boolean) =>
    timed(async () => {
      await writeRawBytesWeb('demo://p/l.png', fromB64(l), false)
      await writeRawBytesWeb('demo://p/r.png', fromB64(r), false)
      const res = await compareImagesWeb('demo://p/l.png', 'demo://p/r.png', tolerance, ignoreAlpha)
      return { ...res, diffDataUrl: res.diffDataUrl.length, left: { ...res.left, dataUrl: '' }, right: { ...res.right, dataUrl: '' } }
    }),
  compareDemo: () => timed(async () => (await compareImagesWeb('demo://images/ui_before.png', 'demo://images/ui_after.png', 0, false)).stats),
  metadata: (l: string, r: string) =>
    timed(async () => {
      await writeRawBytesWeb('demo://p/l.png', fromB64(l), false)
      await writeRawBytesWeb('demo://p/r.png', fromB64(r), false)
      return compareImageMetadataWeb('demo://p/l.png', 'demo://p/r.png')
    }),
  broken: () => timed(async () => {
    await writeRawBytesWeb('demo://p/bad.png', new Uint8Array([0x89, 0x50, 0x4e, 0x47, 1, 2, 3]), false)
    return compareImagesWeb('demo://p/bad.png', 'demo://p/bad.png', 0, false)
  }),
}
;(window as unknown as Record<string, unknown>).__picturesReady = true
