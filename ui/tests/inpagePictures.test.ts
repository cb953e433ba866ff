// @vitest-environment node
// The in-page picture compare in chromium (the page's own decoder and canvas) against the native side.
import { describe, test, expect, beforeAll, afterAll } from 'vitest'
import { execFileSync } from 'node:child_process'
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { openEnginePage, type EnginePage } from './browser/enginePage'

const invoke = join(resolve(process.env.PARAVONIX_BUILD_DIR ?? resolve(__dirname, '../../build')), 'bin', 'paravonix-invoke')
const native = (cmd: string, args: unknown) => JSON.parse(execFileSync(invoke, [cmd], { input: JSON.stringify(args) }).toString())

// Opaque PNGs written by a small zlib-only PNG writer: a gradient, and the same with a changed block and other sizes.
const PNG_PY = `
import sys, zlib, struct, json
def png(path, w, h, px, alpha):
    raw = b''.join(b'\\0' + b''.join(bytes(px(x, y)[:4 if alpha else 3]) for x in range(w)) for y in range(h))
    def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
    open(path, 'wb').write(b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6 if alpha else 2, 0, 0, 0)) + chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))
d = sys.argv[1]
base = lambda x, y: (x * 3 % 256, y * 5 % 256, (x + y) % 256, 255)
png(d + '/a.png', 40, 30, base, False)
png(d + '/b.png', 40, 30, lambda x, y: (255, 0, 0, 255) if 10 <= x < 14 and 5 <= y < 8 else base(x, y), False)
png(d + '/c.png', 44, 26, base, False)
png(d + '/t.png', 40, 30, lambda x, y: base(x, y)[:3] + ((128,) if x < 3 else (255,)), True)
`

let page: EnginePage
let work: string
const b64 = (name: string) => readFileSync(join(work, name)).toString('base64')
beforeAll(async () => {
  work = mkdtempSync(join(tmpdir(), 'inpage-pictures-'))
  execFileSync('python3', ['-c', PNG_PY, work])
  page = await openEnginePage('pictures.html', '__pictures')
}, 120000)
afterAll(async () => {
  await page?.close()
  if (work) rmSync(work, { recursive: true, force: true })
})

interface Stats { totalPixels: number; mismatchedPixels: number; maxChannelDelta: number; sameDimensions: boolean; identical: boolean; diffBbox: unknown }
describe.skipIf(!existsSync(invoke))('pictures against the native side', () => {
  test.each([['a.png', 'b.png', 0], ['a.png', 'b.png', 200], ['a.png', 'c.png', 0], ['a.png', 'a.png', 0]])('%s %s tolerance %d', async (l, r, tol) => {
    const ours = await page.call<{ stats: Stats; left: { sha256: string; width: number } }>('compare', b64(l), b64(r), tol, false)
    expect(ours.error).toBeUndefined()
    const theirs = native('compare_images_cmd', { leftPath: join(work, l), rightPath: join(work, r), tolerance: tol, ignoreAlpha: false })
    const pick = (s: Stats) => [s.totalPixels, s.mismatchedPixels, s.maxChannelDelta, s.sameDimensions, s.identical, s.diffBbox]
    expect(pick(ours.ok!.stats)).toEqual(pick(theirs.stats))
    expect(ours.ok!.left.sha256).toBe(theirs.left.sha256)
  }, 60000)
})

describe('page-only picture rules', () => {
  test('metadata rows; the demo pictures differ; a broken file names itself', async () => {
    const m = await page.call<{ rows: { key: string; left: string; right: string; differs: boolean }[]; differingRows: number }>('metadata', b64('a.png'), b64('t.png'))
    expect(m.ok!.rows.map((r) => [r.key, r.left, r.right])).toEqual([
      ['format', 'PNG', 'PNG'], ['dimensions', '40 × 30', '40 × 30'], ['colorType', 'Rgb8', 'Rgba8'], ['bitsPerPixel', '24', '32'],
      ['hasAlpha', m.ok!.rows[4].left, m.ok!.rows[4].right], ['fileSize', String(readFileSync(join(work, 'a.png')).length), String(readFileSync(join(work, 't.png')).length)],
    ])
    expect(m.ok!.rows[4].differs).toBe(true)
    const demo = await page.call<Stats>('compareDemo')
    expect(demo.ok!.sameDimensions).toBe(true)
    expect(demo.ok!.mismatchedPixels).toBeGreaterThan(126 * 118)
    expect((await page.call('broken')).error).toMatch(/bad\.png/)
    expect(page.errors).toEqual([])
  }, 60000)
})
