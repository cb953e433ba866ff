// @vitest-environment node
// Pairs that make the line diff work hard: the page's count of work must give the native answer wherever the
// native side answers exactly, and cut in (approximate, still covering both texts) only far beyond that.
import { describe, expect, test } from 'vitest'
import { execFileSync } from 'node:child_process'
import { existsSync } from 'node:fs'
import { join, resolve } from 'node:path'
import { diffTextsWeb } from '../src/engine/textDiff'
import { diffIds } from '../src/engine/sequenceDiff'

const invoke = join(resolve(process.env.PARAVONIX_BUILD_DIR ?? resolve(__dirname, '../../build')), 'bin', 'paravonix-invoke')
const native = (args: unknown) => JSON.parse(execFileSync(invoke, ['diff_texts_cmd'], { input: JSON.stringify(args), maxBuffer: 512 << 20 }).toString())

function coin(n: number, seed: number, k = 2): string[] {
  let x = seed
  return Array.from({ length: n }, () => `v${((x = (x * 1103515245 + 12345) >>> 0) >>> 16) % k}`)
}
const alternating = (n: number) => Array.from({ length: n }, (_, i) => `v${i % 2}`)
const permuted = (n: number, step: number) => Array.from({ length: n }, (_, i) => `line ${(i * step) % n}`)

describe.skipIf(!existsSync(invoke))('hard pairs against the native side', () => {
  test.each([
    ['two lines alternating against a random run of the same two (100,000 lines)', alternating(100000), coin(100000, 3)],
    ['two lines, both random (100,000 lines)', coin(100000, 5), coin(100000, 3)],
    ['ten lines, both random', coin(60000, 5, 10), coin(60000, 3, 10)],
    ['the same unique lines in two orders (60,000 lines)', permuted(60000, 7919), permuted(60000, 104729)],
  ])('%s: the same hunks, exact', (_name, l, r) => {
    const [left, right] = [l.join('\n'), r.join('\n')]
    const ours = diffTextsWeb(left, right, { computeInline: false })
    const theirs = native({ left, right, options: { computeInline: false } })
    expect(!!ours.approximate).toBe(false)
    expect(!!theirs.approximate).toBe(false)
    expect({ ...ours.stats, movedLines: 0 }).toEqual({ ...theirs.stats, movedLines: 0 })
    const hunks = (hs: { movedId?: number | null }[]) => hs.map((h) => ({ ...h, movedId: h.movedId ?? null }))
    expect(hunks(ours.hunks)).toEqual(hunks(theirs.hunks))
  }, 120000)
})

test('a budget far below what the cost limit needs gives an approximate answer that still covers both sides', () => {
  const ids = (xs: string[]) => Int32Array.from(xs, (x) => Number(x.slice(1)))
  const [a, b] = [ids(alternating(100000)), ids(coin(100000, 3))]
  const cut = diffIds(a, b, 2, 'myers', 1_000_000)
  const full = diffIds(a, b, 2, 'myers')
  expect([cut.approximate, full.approximate]).toEqual([true, false])
  for (const r of [cut, full]) {
    expect([r.ops[0].a0, r.ops[0].b0, r.ops.at(-1)!.a1, r.ops.at(-1)!.b1]).toEqual([0, 0, a.length, b.length])
    for (let k = 1; k < r.ops.length; k++) expect([r.ops[k].a0, r.ops[k].b0]).toEqual([r.ops[k - 1].a1, r.ops[k - 1].b1])
  }
  // The count decides, never the clock: the same input gives the same answer every time.
  expect(diffIds(a, b, 2, 'myers', 1_000_000)).toEqual(cut)
}, 120000)
