// @vitest-environment node
// The in-page hex scan, pages, search and patches against the native side and cmp -l.
import { describe, test, expect, beforeAll, afterAll } from 'vitest'
import { execFileSync, spawnSync } from 'node:child_process'
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { memoryFile, resetMemoryFs, writeRawBytesWeb } from '../src/engine/fileStore'
import { findHexPatternWeb, patchHexFileWeb, readHexPageWeb, scanHexDiffWeb } from '../src/engine/hexCompare'

const invoke = join(resolve(process.env.PARAVONIX_BUILD_DIR ?? resolve(__dirname, '../../build')), 'bin', 'paravonix-invoke')
const native = (cmd: string, args: unknown) => JSON.parse(execFileSync(invoke, [cmd], { input: JSON.stringify(args) }).toString())

let work: string
const size = 2 * 1024 * 1024 + 777
const left = new Uint8Array(size).map((_, i) => (i * 31) & 0xff)
const right = left.slice(0, size + 0)
for (const i of [0, 5, 6, 7, 2 * 1024 * 1024 - 1, 2 * 1024 * 1024, size - 1]) right[i] ^= 0x55
const longer = new Uint8Array(size + 10)
longer.set(left)

beforeAll(async () => {
  work = mkdtempSync(join(tmpdir(), 'inpage-hex-'))
  resetMemoryFs(false)
  for (const [name, b] of [['l.bin', left], ['r.bin', right], ['long.bin', longer]] as const) {
    writeFileSync(join(work, name), b)
    await writeRawBytesWeb(`demo://h/${name}`, b)
  }
})
afterAll(() => {
  if (work) rmSync(work, { recursive: true, force: true })
})

describe('hex compare', () => {
  test.skipIf(!existsSync(invoke)).each([['r.bin'], ['long.bin']])('scan l.bin against %s equals the native scan and cmp -l', async (other) => {
    const ours = await scanHexDiffWeb('demo://h/l.bin', `demo://h/${other}`)
    expect(ours).toEqual(native('scan_hex_diff_cmd', { leftPath: join(work, 'l.bin'), rightPath: join(work, other) }))
    const cmp = spawnSync('cmp', ['-l', join(work, 'l.bin'), join(work, other)]).stdout.toString().trim().split('\n').filter(Boolean)
    const extra = Math.abs(ours.leftSize - ours.rightSize)
    expect(ours.diffBytes).toBe(cmp.length + extra)
  })

  test('pages, and a pattern that straddles a 2 MiB window', async () => {
    const p = await readHexPageWeb('demo://h/l.bin', 'demo://h/r.bin', 4, 4)
    expect(p).toEqual({ offset: 4, pageSize: 4, leftSize: size, rightSize: size, leftBytes: [...left.slice(4, 8)], rightBytes: [...right.slice(4, 8)] })
    const at = 2 * 1024 * 1024 - 2
    const pat = [...left.slice(at, at + 5)]
    expect(await findHexPatternWeb('demo://h/l.bin', pat, at - 100)).toBe(at)
    expect(await findHexPatternWeb('demo://h/l.bin', [], 0)).toBeNull()
    expect(await findHexPatternWeb('demo://h/l.bin', [1, 2, 3, 4, 5, 6, 7, 8, 9], 0)).toBeNull()
  })

  test('patches: last value wins, gaps past the end fill with zeros, read-only paths refused', async () => {
    await writeRawBytesWeb('demo://h/p.bin', Uint8Array.from([1, 2, 3]))
    expect(await patchHexFileWeb('demo://h/p.bin', [{ offset: 1, value: 9 }, { offset: 1, value: 0x1ff }, { offset: 5, value: 7 }, { offset: -1, value: 1 }])).toBe(6)
    expect([...memoryFile('demo://h/p.bin')!.bytes]).toEqual([1, 0xff, 3, 0, 0, 7])
    expect(await patchHexFileWeb('demo://h/p.bin', [])).toBe(6)
    await expect(patchHexFileWeb('demo://a.zip!/x', [{ offset: 0, value: 1 }])).rejects.toThrow('Cannot overwrite a read-only item')
  })
})
