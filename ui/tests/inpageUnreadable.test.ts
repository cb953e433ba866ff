// @vitest-environment node
// A file the page cannot read: the in-page compare makes it an error row, as the native side does, and no in-page
// plan copies over it, out of it or deletes it.
import { beforeEach, describe, expect, test, vi } from 'vitest'

vi.mock('../src/engine/fileStore', async (importOriginal) => {
  const real = await importOriginal<typeof import('../src/engine/fileStore')>()
  return {
    ...real,
    readRawBytesWeb: async (path: string) => {
      if (path.includes('locked')) throw new Error('读取失败 / Read failed')
      return real.readRawBytesWeb(path)
    },
  }
})

import { memoryFile, resetMemoryFs, touchPathWeb, writeRawBytesWeb } from '../src/engine/fileStore'
import { compareFoldersWeb, FOLDER_DETAIL_UNREADABLE } from '../src/engine/folderCompare'
import { compareFoldersThreeWayWeb, executeFolderMergeWeb, executeFolderSyncWeb, planFolderSyncWeb } from '../src/engine/folderSync'
import type { SyncPreset } from '../src/core/wire/folderSync'

const T = 1_700_000_000_000
async function put(path: string, text: string, dt: number) {
  await writeRawBytesWeb(path, new TextEncoder().encode(text))
  await touchPathWeb(path, T + dt)
}
const text = (path: string) => new TextDecoder().decode(memoryFile(path)?.bytes)

beforeEach(async () => {
  resetMemoryFs(false)
  // The right copy of locked.txt is newer and cannot be read; the left one has the same size.
  await put('demo://L/locked.txt', 'left!\n', 0)
  await put('demo://R/locked.txt', 'right\n', 60_000)
  await put('demo://B/locked.txt', 'base.\n', 0)
  await put('demo://L/ok.txt', 'new\n', 60_000)
  await put('demo://R/ok.txt', 'old\n', 0)
})

describe('an unreadable pair in the page', () => {
  test('is an error row with the unreadable detail, counted once and neither newer nor different', async () => {
    const r = await compareFoldersWeb('demo://L', 'demo://R', { criteria: 'binary' })
    const e = r.entries.find((x) => x.relPath === 'locked.txt')!
    expect([e.status, e.detail, e.contentDiff]).toEqual(['error', FOLDER_DETAIL_UNREADABLE, false])
    expect(r.entries.find((x) => x.relPath === 'ok.txt')?.status).toBe('leftNewer')
    expect(r.stats.diffFiles).toBe(1)
    expect(r.stats.contentDiffFiles).toBe(1)
  })

  test.each([['updateLeftToRight'], ['updateRightToLeft'], ['mirrorLeftToRight'], ['mirrorRightToLeft'], ['twoWayUpdate']] as [SyncPreset][])(
    'is skipped by the %s plan and left as it is by its run', async (preset) => {
      const plan = await planFolderSyncWeb('demo://L', 'demo://R', preset, { criteria: 'binary' })
      expect(plan.items.filter((i) => i.relPath === 'locked.txt')).toEqual([
        { relPath: 'locked.txt', isDir: false, action: 'skip', enabled: false, size: 0, reason: FOLDER_DETAIL_UNREADABLE, unreadable: true },
      ])
      expect(plan.conflictCount + plan.deleteLeftCount + plan.deleteRightCount + plan.copyToLeftCount + plan.copyToRightCount)
        .toBe(plan.items.filter((i) => i.relPath !== 'locked.txt').length)
      // Even sent back ticked, a skip is not carried out.
      const rep = await executeFolderSyncWeb('demo://L', 'demo://R', plan.items.map((i) => ({ ...i, enabled: true })))
      expect(rep.errors).toEqual([])
      expect([text('demo://L/locked.txt'), text('demo://R/locked.txt')]).toEqual(['left!\n', 'right\n'])
    })

  test('is an unresolved conflict of the three-way plan, which writes and deletes nothing for it', async () => {
    const plan = await compareFoldersThreeWayWeb('demo://L', 'demo://B', 'demo://R', {})
    const e = plan.entries.find((x) => x.relPath === 'locked.txt')!
    expect([e.status, e.action, e.autoMergeable, e.detail, e.unreadable]).toEqual(['conflict', 'unresolved', false, FOLDER_DETAIL_UNREADABLE, true])
    const rep = await executeFolderMergeWeb(plan, 'demo://O')
    expect(memoryFile('demo://O/locked.txt')).toBeNull()
    expect(rep.conflicts.filter((c) => c.relPath === 'locked.txt').map((c) => c.reason)).toEqual([FOLDER_DETAIL_UNREADABLE])
    // Each conflict (ok.txt was added differently on both sides) is also an item left alone, as the native merge counts it.
    expect(rep.skippedItems).toBe(rep.conflicts.length)
  })
})
