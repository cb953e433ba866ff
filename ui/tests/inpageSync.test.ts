// @vitest-environment node
// The in-page folder sync and three-way folder merge against the native side on the same trees.
import { describe, test, expect, beforeAll, afterAll } from 'vitest'
import { execFileSync } from 'node:child_process'
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { memoryFile, memoryFsPaths, resetMemoryFs, writeRawBytesWeb } from '../src/engine/fileStore'
import { seedBothSides } from './inpageSeed'
import { compareFoldersThreeWayWeb, executeFolderMergeWeb, executeFolderSyncWeb, planFolderSyncWeb } from '../src/engine/folderSync'
import type { SyncPreset } from '../src/core/wire/folderSync'

const invoke = join(resolve(process.env.PARAVONIX_BUILD_DIR ?? resolve(__dirname, '../../build')), 'bin', 'paravonix-invoke')
const native = (cmd: string, args: unknown) => JSON.parse(execFileSync(invoke, [cmd], { input: JSON.stringify(args) }).toString())
const T = 1_700_000_000_000
const base = Array.from({ length: 20 }, (_, i) => `line ${i}`).join('\n') + '\n'
const edit = (at: number, tag: string) => base.replace(`line ${at}\n`, `line ${at} ${tag}\n`)
const trees: [string, string, string, number][] = [
  ['L', 'same.txt', 's\n', 0], ['R', 'same.txt', 's\n', 0], ['B', 'same.txt', 's\n', 0],
  ['L', 'newer.txt', 'left\n', 10000], ['R', 'newer.txt', 'rite\n', 0], ['B', 'newer.txt', 'base\n', 0],
  ['L', 'diff.txt', 'aaaa\n', 0], ['R', 'diff.txt', 'bbbb\n', 0],
  ['L', 'only-left/a.txt', 'a\n', 0], ['R', 'only-right/b.txt', 'b\n', 0],
  ['L', 'merge.txt', edit(2, 'L'), 0], ['B', 'merge.txt', base, 0], ['R', 'merge.txt', edit(15, 'R'), 0],
  ['L', 'clash.txt', edit(5, 'L'), 0], ['B', 'clash.txt', base, 0], ['R', 'clash.txt', edit(5, 'R'), 0],
  ['B', 'gone/x.txt', 'x\n', 0], ['R', 'gone/x.txt', 'x\n', 0],
  ['B', 'both-gone.txt', 'y\n', 0],
  ['L', 'added.txt', 'n\n', 0], ['R', 'added.txt', 'n\n', 0],
]
let work: string
beforeAll(async () => {
  work = mkdtempSync(join(tmpdir(), 'inpage-sync-'))
  resetMemoryFs(false)
  for (const side of ['L', 'R', 'B']) mkdirSync(join(work, side), { recursive: true })
  await seedBothSides(work, trees, T)
})
afterAll(() => {
  if (work) rmSync(work, { recursive: true, force: true })
})

describe.skipIf(!existsSync(invoke))('against the native side', () => {
  test.each([['updateLeftToRight'], ['updateRightToLeft'], ['mirrorLeftToRight'], ['mirrorRightToLeft'], ['twoWayUpdate']] as [SyncPreset][])('sync plan %s', async (preset) => {
    const ours = await planFolderSyncWeb('demo://L', 'demo://R', preset, {})
    const theirs = native('plan_folder_sync_cmd', { leftRoot: join(work, 'L'), rightRoot: join(work, 'R'), preset, options: {} })
    // Item order and reason texts are the page's own, and the page gives folders no items.
    type Item = { relPath: string; isDir: boolean; action: string; enabled: boolean; size: number }
    const files = (p: { items: Item[] }) => p.items.filter((i) => !i.isDir)
    const shape = (items: Item[]) => items.map((i) => [i.relPath, i.action, i.enabled, i.size]).sort()
    expect(shape(files(ours))).toEqual(shape(files(theirs)))
    const counts = (items: Item[]) => ['copyLeftToRight', 'copyRightToLeft', 'deleteLeft', 'deleteRight', 'conflict'].map((a) => items.filter((i) => i.action === a).length)
    expect([ours.copyToRightCount, ours.copyToLeftCount, ours.deleteLeftCount, ours.deleteRightCount, ours.conflictCount]).toEqual(counts(files(theirs)))
  })

  test('three-way plan', async () => {
    const ours = await compareFoldersThreeWayWeb('demo://L', 'demo://B', 'demo://R', {})
    const theirs = native('compare_folders_three_way_cmd', { leftRoot: join(work, 'L'), baseRoot: join(work, 'B'), rightRoot: join(work, 'R'), options: {} })
    const shape = (p: { entries: { relPath: string; isDir: boolean; status: string; action: string; isText: boolean; autoMergeable?: boolean | null }[] }) =>
      // The page leaves autoMergeable unset on conflicts it does not try to merge; the native side says false.
      Object.fromEntries(p.entries.map((e) => [e.relPath, [e.isDir, e.status, e.action, e.isDir ? null : e.isText, e.status === 'conflict' ? !!e.autoMergeable : e.autoMergeable ?? null]]))
    expect(shape(ours)).toEqual(shape(theirs))
    expect({ ...ours.stats, elapsedMs: 0 }).toEqual({ ...theirs.stats, elapsedMs: 0 })
  })
})

describe('executors', () => {
  test('a two-way plan keeps a plain diff as a disabled conflict; ../x is refused', async () => {
    const p = await planFolderSyncWeb('demo://L', 'demo://R', 'twoWayUpdate', {})
    expect(p.items.find((i) => i.relPath === 'diff.txt')).toMatchObject({ action: 'conflict', enabled: false })
    const r = await executeFolderSyncWeb('demo://L', 'demo://R', [{ relPath: '../x', isDir: false, action: 'copyLeftToRight', enabled: true, size: 1, reason: '' }])
    expect(r.errors).toEqual(['非法相对路径 / Unsafe relative path: ../x'])
  })

  test('renamed entries sync like orphans: mirror copies the left name and deletes the right one', async () => {
    resetMemoryFs(false)
    await writeRawBytesWeb('demo://M/L/a/x.bin', new TextEncoder().encode('same bytes'))
    await writeRawBytesWeb('demo://M/R/b/x.bin', new TextEncoder().encode('same bytes'))
    const plan = await planFolderSyncWeb('demo://M/L', 'demo://M/R', 'mirrorLeftToRight', { detectRenames: true })
    expect(plan.items.map((i) => [i.relPath, i.action])).toEqual([['a/x.bin', 'copyLeftToRight'], ['b/x.bin', 'deleteRight']])
    const rep = await executeFolderSyncWeb('demo://M/L', 'demo://M/R', plan.items)
    expect([rep.copiedFiles, rep.deletedItems, rep.errors]).toEqual([1, 1, []])
    expect(memoryFsPaths().filter((p) => p.startsWith('demo://M/R/')).sort()).toEqual(['demo://M/R/a/x.bin'])
  })

  test('merge execution writes the auto-merge, lists the conflict, deletes file before folder', async () => {
    resetMemoryFs(false)
    for (const [side, rel, text] of trees) await writeRawBytesWeb(`demo://${side}/${rel}`, new TextEncoder().encode(text))
    await writeRawBytesWeb('demo://O/gone/x.txt', new TextEncoder().encode('x\n'))
    const plan = await compareFoldersThreeWayWeb('demo://L', 'demo://B', 'demo://R', {})
    const m = plan.entries.find((e) => e.relPath === 'merge.txt')!
    expect([m.status, m.action, m.autoMergeable]).toEqual(['conflict', 'mergeText', true])
    const rep = await executeFolderMergeWeb(plan, 'demo://O/')
    expect(new TextDecoder().decode(memoryFile('demo://O/merge.txt')!.bytes)).toBe(edit(2, 'L').replace('line 15\n', 'line 15 R\n'))
    expect(rep.autoMergedFiles).toBe(1)
    expect(rep.conflicts.map((c) => [c.relPath, c.outputPath])).toEqual(
      ['clash.txt', 'diff.txt', 'newer.txt'].map((n) => [n, `demo://O/${n}`]))
    expect(memoryFile('demo://O/clash.txt')).toBeNull()
    expect(memoryFsPaths().some((p) => p.startsWith('demo://O/gone'))).toBe(false)
    expect(rep.errors).toEqual([])
  })
})
