import { describe, expect, it, vi } from 'vitest'
import type { FolderCompareResult, FolderEntryNode, SideFileMeta } from '../src/views/folderCompare/fcTypes'
import {
  actionSet, compareWithPin, copyEntries, copyListText, deleteEntries, deleteMenuState, newFolder, renameEntry, selectionPair, snapshotDefaultName,
  touchEntries, withBom, type ActionCtx,
} from '../src/views/folderCompare/actions'
import { deleteCopy, dupState, reclaimable, scanDuplicates, withoutPath, type DupDeps } from '../src/views/folderCompare/duplicates'
import { sidePath } from '../src/views/folderCompare/folderLogic'
import { markedRows, previewByReading, previewWithoutReading, clampPreviewHeight } from '../src/views/folderCompare/preview'

const meta = (p: string, o: Partial<SideFileMeta> = {}): SideFileMeta => ({ fullPath: p, size: 4, modifiedMs: 5000, isDir: false, isArchiveEntry: false, crc32: null, ...o })
function node(rel: string, l: SideFileMeta | null, r: SideFileMeta | null, o: Partial<FolderEntryNode> = {}): FolderEntryNode {
  const i = rel.lastIndexOf('/')
  return { relPath: rel, name: rel.slice(i + 1), parentRel: i < 0 ? '' : rel.slice(0, i), depth: rel.split('/').length - 1, isDir: false, isArchive: false, status: 'diff', left: l, right: r, detail: null, ...o }
}
const dir = (rel: string, l: boolean, r: boolean) => node(rel, l ? meta(`/L/${rel}`, { isDir: true }) : null, r ? meta(`/R/${rel}`, { isDir: true }) : null, { isDir: true })
const stats = { totalItems: 0, sameFiles: 0, diffFiles: 0, leftNewerFiles: 0, rightNewerFiles: 0, leftOrphanFiles: 0, rightOrphanFiles: 0, renamedFiles: 0, totalLeftBytes: 0, totalRightBytes: 0, elapsedMs: 0 }
const result = (entries: FolderEntryNode[], o: Partial<FolderCompareResult> = {}): FolderCompareResult => ({ leftRoot: '/L', rightRoot: '/R', leftIsArchive: false, rightIsArchive: false, entries, stats, ...o })

function ctx(r: FolderCompareResult, sel: string[], o: Partial<ActionCtx> = {}) {
  const calls: string[][] = []
  const notes: Array<[string, string]> = []
  const c: ActionCtx = {
    result: r, selection: new Set(sel), permanentDelete: false, confirmBeforeDelete: true,
    api: {
      copyPath: vi.fn(async (s, d) => { calls.push(['copy', s, d]) }),
      deletePath: vi.fn(async (t, p) => { calls.push(['delete', t, String(p)]) }),
      touchPath: vi.fn(async (t, ms) => { calls.push(['touch', t, String(ms)]) }),
      renamePath: vi.fn(async (s, n) => { calls.push(['rename', s, n]); return `/L/${n}` }),
      createDirPath: vi.fn(async (p, n) => { calls.push(['mkdir', p, n]) }),
      detectSessionKind: vi.fn(async () => 'folderCompare'),
    },
    confirm: vi.fn(async () => true), prompt: vi.fn(async () => null),
    notify: (m, l) => notes.push([m, l]), openTab: vi.fn(), recompare: vi.fn(async () => true),
    pick: (_zh, en) => en, word: (s) => (s === 'left' ? 'Left' : 'Right'), ...o,
  }
  return { c, calls, notes }
}

describe('names that show alike', () => {
  // The real twin "bad\uFFFD.txt" and an entry whose name held a byte that is not UTF-8 share one shown path.
  const twin = node('bad\uFFFD.txt', meta('/L/bad\uFFFD.txt'), null, { status: 'leftOrphan' })
  const uncarried = node('bad\uFFFD.txt', meta('/L/bad\uFFFD.txt'), null, { status: 'error', detail: 'Name is not valid UTF-8' })
  const plain = node('ok.txt', meta('/L/ok.txt'), null, { status: 'leftOrphan' })
  it('no copy, delete, touch or rename reaches a shown path two entries share', async () => {
    const r = result([twin, uncarried, plain])
    for (const run of [(c: ActionCtx) => copyEntries(c, 'left'), (c: ActionCtx) => deleteEntries(c, 'left'), (c: ActionCtx) => touchEntries(c, 'right')]) {
      const { c, calls, notes } = ctx(r, ['bad\uFFFD.txt'])
      await run(c)
      expect(calls).toEqual([])
      expect(notes[0][1]).toBe('info')
    }
    const both = ctx(r, ['bad\uFFFD.txt', 'ok.txt'])
    await deleteEntries(both.c, 'left')
    expect(both.calls).toEqual([['delete', '/L/ok.txt', 'false']])
    const named = ctx(r, [], { prompt: vi.fn(async () => 'new.txt') })
    await renameEntry(named.c, uncarried, 'left')
    expect(named.calls).toEqual([])
  })
})

describe('rows whose name the listing refused', () => {
  // The remote side lists "a/b.txt" as the shown "a\u2215b.txt", a real name of another file: the row has no path there.
  const refused = node('a\u2215b.txt', meta('/L/a\u2215b.txt'), meta(''), { status: 'error', detail: 'Name refused (contains /): a\u2215b.txt' })
  it('no command is called on the refused side, and the row says why', async () => {
    const r = result([refused], { rightRoot: 'remote://p/d' })
    const runs = [(c: ActionCtx) => copyEntries(c, 'left'), (c: ActionCtx) => copyEntries(c, 'right'), (c: ActionCtx) => deleteEntries(c, 'right'),
      (c: ActionCtx) => touchEntries(c, 'left'), (c: ActionCtx) => renameEntry(c, refused, 'right'),
      (c: ActionCtx) => compareWithPin(c, { side: 'left', path: '/L/x.txt', name: 'x.txt', isDir: false }, refused, 'right')]
    for (const run of runs) {
      const { c, calls, notes } = ctx(r, ['a\u2215b.txt'], { prompt: vi.fn(async () => 'new.txt') })
      await run(c)
      expect(calls).toEqual([])
      expect(c.openTab).not.toHaveBeenCalled()
      expect(notes[0]).toEqual(['Name refused (contains /): a\u2215b.txt', 'error'])
    }
    // Its local side is a file of its own.
    const { c, calls } = ctx(r, ['a\u2215b.txt'])
    await deleteEntries(c, 'left')
    expect(calls).toEqual([['delete', '/L/a\u2215b.txt', 'false']])
  })
  it('a name joined to a remote root in its byte form keeps its own "%"', () => {
    expect(sidePath('remote://p%/d%FF/', 'a%41.txt')).toBe('remote://p%/d%FF/a%2541.txt')
    expect(sidePath('remote://p/d', 'a%41.txt')).toBe('remote://p/d/a%41.txt')
    expect(sidePath('/L', 'a%41.txt')).toBe('/L/a%41.txt')
  })
})

describe('copy, delete, touch', () => {
  const folder = dir('src', true, false)
  const inside = node('src/a.txt', meta('/L/src/a.txt'), null)
  const lonely = node('b.txt', meta('/L/b.txt'), null)
  it('copies a folder once, not the file inside it again, to the root joined with "/"', async () => {
    const r = result([folder, inside, lonely])
    expect(actionSet(r.entries, new Set(['src', 'src/a.txt', 'b.txt'])).map((e) => e.relPath)).toEqual(['src', 'b.txt'])
    const { c, calls, notes } = ctx(r, ['src/a.txt', 'src', 'b.txt'])
    expect(await copyEntries(c, 'left')).toBe(2)
    expect(calls).toEqual([['copy', '/L/src', '/R/src'], ['copy', '/L/b.txt', '/R/b.txt']])
    expect(notes.at(-1)).toEqual(['Copied 2 item(s)', 'success'])
    expect(c.recompare).toHaveBeenCalledTimes(1)
  })
  it('refuses to write into an archive side before any command, and skips archive folders', async () => {
    const { c, calls, notes } = ctx(result([lonely], { rightIsArchive: true }), ['b.txt'])
    expect(await copyEntries(c, 'left')).toBe(0)
    expect(calls).toEqual([])
    expect(notes).toEqual([['Right side is a read-only archive', 'error']])
    const arcDir = node('d', meta('/a.zip!/d', { isDir: true, isArchiveEntry: true }), null, { isDir: true })
    const t = ctx(result([arcDir], { leftIsArchive: true }), ['d'])
    await copyEntries(t.c, 'left')
    expect(t.calls).toEqual([])
    expect(t.notes[0][0]).toMatch(/Select individual files/)
  })
  it('goes on after a failed copy and still re-compares after a partial success', async () => {
    const two = node('c.txt', meta('/L/c.txt'), null)
    const { c, notes } = ctx(result([lonely, two]), ['b.txt', 'c.txt'])
    c.api.copyPath = vi.fn().mockRejectedValueOnce(new Error('disk full')).mockResolvedValueOnce(undefined)
    expect(await copyEntries(c, 'left')).toBe(1)
    expect(notes[0]).toEqual(['Copy failed (b.txt): disk full', 'error'])
    expect(c.recompare).toHaveBeenCalled()
  })
  it('asks before deleting with the first five paths; without confirmation it deletes at once, also for good', async () => {
    const files = Array.from({ length: 7 }, (_, i) => node(`f${i}`, meta(`/L/f${i}`), meta(`/R/f${i}`)))
    const { c, calls } = ctx(result(files), files.map((f) => f.relPath))
    await deleteEntries(c, 'right')
    const [msg, opts] = (c.confirm as ReturnType<typeof vi.fn>).mock.calls[0]
    expect(msg).toBe('Move 7 selected right item(s) to the Recycle Bin / Trash?\n\n/R/f0\n/R/f1\n/R/f2\n/R/f3\n/R/f4')
    expect(opts).toEqual({ title: 'Move to Recycle Bin', danger: false })
    expect(calls.length).toBe(7)
    const p = ctx(result(files), ['f1'], { confirmBeforeDelete: false, permanentDelete: true })
    await deleteEntries(p.c, 'left')
    expect(p.c.confirm).not.toHaveBeenCalled()
    expect(p.calls).toEqual([['delete', '/L/f1', 'true']])
    expect(p.notes.at(-1)).toEqual(['Permanently deleted 1 item(s)', 'success'])
  })
  // A server keeps no Trash: the dialog says so before, the toast counts each kind as the native side did it.
  it.each([
    ['remote only', ['remote://p/a', 'remote://p/b'], false, [true, true],
      'Permanently delete 2 selected right remote item(s)? (The server has no Trash; this cannot be undone)', 'Confirm Permanent Delete', true,
      'Deleted 2 item(s) permanently'],
    ['local and remote', ['/R/a', '/R/b', 'remote://p/c'], false, [false, false, true],
      'Move 2 selected right item(s) to the Recycle Bin / Trash and permanently delete 1 remote item(s)? (Remote deletions cannot be undone)',
      'Confirm Permanent Delete', true, 'Moved 2 item(s) to Trash, deleted 1 item(s) permanently'],
    ['local for good', ['/R/a'], true, [true], 'Permanently delete 1 selected right item(s)? (Cannot be undone)', 'Confirm Permanent Delete', true,
      'Permanently deleted 1 item(s)'],
    // The preference asked for good, the native side still used the Trash: the toast follows the answer.
    ['local, answered Trash', ['/R/a'], true, [false], 'Permanently delete 1 selected right item(s)? (Cannot be undone)', 'Confirm Permanent Delete', true,
      'Moved 1 item(s) to Trash'],
    ['local to the Trash', ['/R/a'], false, [false], 'Move 1 selected right item(s) to the Recycle Bin / Trash?', 'Move to Recycle Bin', false,
      'Moved 1 item(s) to Trash'],
  ] as [string, string[], boolean, boolean[], string, string, boolean, string][])('%s', async (_n, paths, permanentDelete, answers, question, title, danger, toast) => {
    const files = paths.map((p, i) => node(`f${i}`, meta(`/L/f${i}`), meta(p)))
    const { c, notes } = ctx(result(files), files.map((f) => f.relPath), { permanentDelete })
    const replies = [...answers]
    c.api.deletePath = vi.fn(async () => ({ permanent: replies.shift()! }))
    expect(await deleteEntries(c, 'right')).toBe(paths.length)
    const [msg, opts] = (c.confirm as ReturnType<typeof vi.fn>).mock.calls[0]
    expect(msg).toBe(`${question}\n\n${paths.join('\n')}`)
    expect(opts).toEqual({ title, danger })
    expect(notes.at(-1)).toEqual([toast, 'success'])
  })
  it('words a host that does not answer by the request and the path', async () => {
    const files = [node('a', meta('/L/a'), meta('remote://p/a')), node('b', meta('/L/b'), meta('/R/b'))]
    const { c, notes } = ctx(result(files), ['a', 'b'], { confirmBeforeDelete: false })
    await deleteEntries(c, 'right')
    expect(notes.at(-1)).toEqual(['Moved 1 item(s) to Trash, deleted 1 item(s) permanently', 'success'])
  })
  it('a refused confirmation or a side without items sends nothing', async () => {
    const { c, calls, notes } = ctx(result([lonely]), ['b.txt'], { confirm: vi.fn(async () => false) })
    await deleteEntries(c, 'left')
    await deleteEntries(c, 'right')
    expect(calls).toEqual([])
    expect(notes).toEqual([['No deletable local items on that side', 'info']])
  })
  it('touch copies the source time to the target, skipping folders and one-sided entries', async () => {
    const both = node('t.txt', meta('/L/t.txt', { modifiedMs: 1234 }), meta('/R/t.txt'))
    const { c, calls } = ctx(result([both, lonely, dir('d', true, true)]), ['t.txt', 'b.txt', 'd'])
    expect(await touchEntries(c, 'left')).toBe(1)
    expect(calls).toEqual([['touch', '/R/t.txt', '1234']])
  })
})

describe('rename, new folder, pairs, pins', () => {
  const f = node('a.txt', meta('/L/a.txt'), meta('/R/a.txt'))
  it.each([
    [null, []], ['  ', []], ['a.txt', []], ['..', ['Invalid name: path separators are not allowed']], ['x/y', ['Invalid name: path separators are not allowed']],
    [' b.txt ', ['Renamed to: b.txt']],
  ] as const)('rename answer %j', async (answer, toasts) => {
    const { c, calls, notes } = ctx(result([f]), [], { prompt: vi.fn(async () => answer) })
    await renameEntry(c, f, 'left')
    expect(notes.map((n) => n[0])).toEqual(toasts)
    expect(calls).toEqual(toasts[0]?.startsWith('Renamed') ? [['rename', '/L/a.txt', 'b.txt']] : [])
  })
  it('a new folder goes into the folder itself, else the entry parent, else the root; ".." is refused', async () => {
    const sub = node('d/x.txt', meta('/L/d/x.txt'), null)
    const { c, calls, notes } = ctx(result([sub]), [], { prompt: vi.fn(async () => 'new') })
    await newFolder(c, sub, 'right')
    expect(calls).toEqual([['mkdir', '/R/d', 'new']])
    const bad = ctx(result([f]), [], { prompt: vi.fn(async () => '..') })
    await newFolder(bad.c, f, 'left')
    expect(bad.calls).toEqual([])
    expect(bad.notes).toEqual([['Invalid folder name', 'error']])
    expect(notes.at(-1)).toEqual(['Created folder: new', 'success'])
  })
  it('two selected rows form a pair only when alike and outside archives', () => {
    const a = node('a.txt', meta('/L/a.txt'), null)
    const b = node('b.txt', null, meta('/R/b.txt'))
    expect(selectionPair([a, b], new Set(['a.txt', 'b.txt']))).toMatchObject({ left: '/L/a.txt', right: '/R/b.txt', a: 'a.txt', b: 'b.txt' })
    expect(selectionPair([b, a], new Set(['a.txt', 'b.txt']))).toMatchObject({ left: '/L/a.txt', right: '/R/b.txt', a: 'a.txt', b: 'b.txt' })
    expect(selectionPair([dir('d', true, false), b], new Set(['d', 'b.txt']))).toBeNull()
    const z1 = node('x.zip', meta('/o.zip!/x.zip'), null, { isArchive: true })
    const z2 = node('y.zip', meta('/o.zip!/y.zip'), null, { isArchive: true })
    expect(selectionPair([z1, z2], new Set(['x.zip', 'y.zip']))).toBeNull()
    expect(selectionPair([a], new Set(['a.txt']))).toBeNull()
  })
  it('a pinned folder against a folder opens a folder compare; a file asks detection, folder answers become text', async () => {
    const d = dir('d', true, true)
    const { c } = ctx(result([d]), [])
    await compareWithPin(c, { side: 'left', path: '/L/other', name: 'other', isDir: true }, d, 'right')
    expect(c.openTab).toHaveBeenLastCalledWith('folderCompare', '/L/other', '/R/d', 'other ⇄ d')
    expect(c.api.detectSessionKind).not.toHaveBeenCalled()
    await compareWithPin(c, { side: 'left', path: '/L/p.txt', name: 'p.txt', isDir: false }, d, 'right')
    expect(c.openTab).toHaveBeenLastCalledWith('textCompare', '/L/p.txt', '/R/d', 'p.txt ⇄ d')
  })
})

describe('copy list, snapshot name, BOM', () => {
  it('lists 500 differing rows and a line for the rest', () => {
    const entries = Array.from({ length: 501 }, (_, i) => node(`f${i}`, meta(`/L/f${i}`, { size: 2048 }), null, { status: 'leftOrphan' }))
    const { text, count } = copyListText(result(entries, { stats: { ...stats, totalItems: 501, leftOrphanFiles: 501 } }), (_z, e) => e, () => 'Left Only')
    const lines = text.split('\n')
    expect(count).toBe(501)
    expect(lines.slice(0, 7)).toEqual(['# Paravonix Folder Compare Summary', '- Left: `/L`', '- Right: `/R`',
      '- Stats: Total 501 | Content Diff 0 | Left Only 501 | Right Only 0 | Same 0', '', '| Status | Relative Path | Left Size | Right Size |', '| --- | --- | ---: | ---: |'])
    expect(lines.filter((l) => l.startsWith('| Left Only |')).length).toBe(500)
    expect(lines[7]).toBe('| Left Only | `f0` | 2.0 KB | — |')
    expect(lines.slice(-2)).toEqual(['', '… and 1 more item(s)'])
    expect(copyListText(result([]), (_z, e) => e, () => '').text.endsWith('✅ Both folders are completely identical.')).toBe(true)
  })
  it('names the snapshot by the UTC date and adds one BOM only', () => {
    expect(snapshotDefaultName(new Date('2026-03-01T23:30:00-05:00'))).toBe('paravonix-snapshot-2026-03-02.pvsnap')
    expect(withBom('a')).toBe('\uFEFFa')
    expect(withBom('\uFEFFa')).toBe('\uFEFFa')
  })
})

describe('quick preview', () => {
  const pick = (_z: string, e: string) => e
  it('marks two rows of context around each change and stops at 120', () => {
    const rows = Array.from({ length: 1000 }, (_, i) => ({ kind: i === 0 || i === 499 ? 'changed' : 'equal', i }))
    expect(markedRows(rows).map((r) => r.i + 1)).toEqual([1, 2, 3, 498, 499, 500, 501, 502])
    const busy = Array.from({ length: 400 }, (_, i) => ({ kind: i % 2 ? 'leftOnly' : 'equal' }))
    expect(markedRows(busy).length).toBe(120)
  })
  it('tells orphans, identical and large files without reading; documents get the larger limit', () => {
    const big = 600 * 1024
    expect(previewWithoutReading(node('x.txt', meta('/L/x.txt', { size: 2048 }), null), new Map(), pick)?.summary).toBe('Exists only in Left folder · 2.0 KB')
    expect(previewWithoutReading(node('x.txt', meta('/L/x.txt'), meta('/R/x.txt'), { status: 'same' }), new Map(), pick)?.kind).toBe('same')
    expect(previewWithoutReading(node('x.log', meta('/L/x.log', { size: big }), meta('/R/x.log')), new Map(), pick)).toMatchObject({ kind: 'binary', summary: 'Large file (L 600.0 KB / R 4 B) — click "Open Full Diff" to inspect' })
    expect(previewWithoutReading(node('x.pdf', meta('/L/x.pdf', { size: big }), meta('/R/x.pdf')), new Map(), pick)).toBeNull()
  })
  it('previews a renamed right-only file against its left partner', async () => {
    const l = node('old.txt', meta('/L/old.txt'), null, { status: 'renamed', pairedRelPath: 'new.txt' })
    const r = node('new.txt', null, meta('/R/new.txt'), { status: 'renamed', pairedRelPath: 'old.txt' })
    const api = {
      readTextFile: vi.fn(async (p: string) => ({ content: p, isBinary: false })),
      diffTexts: vi.fn(async () => ({ rows: [{ kind: 'changed', leftLineNo: 1, rightLineNo: 1 }], stats: { totalHunks: 1, changedLines: 1, leftOnlyLines: 0, rightOnlyLines: 0 } })),
    }
    const out = await previewByReading(r, new Map([['old.txt', l], ['new.txt', r]]), api, pick, 'failed', () => true)
    expect(api.readTextFile.mock.calls.map((c) => c[0])).toEqual(['/L/old.txt', '/R/new.txt'])
    expect(out).toMatchObject({ shownPath: 'old.txt ↔ new.txt', kind: 'text', summary: '1 hunk(s) · 1 changed · 0 left-only · 0 right-only' })
  })
  it('drops a superseded answer and shows a document failure in the pane', async () => {
    const e = node('a.pdf', meta('/L/a.pdf'), meta('/R/a.pdf'))
    const failing = { readTextFile: vi.fn(async () => { throw new Error('no text') }), diffTexts: vi.fn() }
    expect(await previewByReading(e, new Map(), failing, pick, 'Could not extract', () => false)).toBeNull()
    expect(await previewByReading(e, new Map(), failing, pick, 'Could not extract', () => true)).toMatchObject({ kind: 'docError', summary: 'Could not extract (no text)', error: 'no text' })
  })
  it('clamps the pane height between 130 and 65 % of the window (at least 260)', () => {
    expect(clampPreviewHeight(5000, 1000)).toBe(650)
    expect(clampPreviewHeight(5000, 300)).toBe(260)
    expect(clampPreviewHeight(10, 1000)).toBe(130)
  })
})

describe('duplicate finder', () => {
  const g = (sha: string, size: number, ...paths: string[]) => ({ sha256: sha, size, paths })
  function deps(o: Partial<DupDeps> = {}) {
    const notes: Array<[string, string]> = []
    const d: DupDeps = {
      find: vi.fn(async () => [g('aa', 10, '/x/1', '/x/2'), g('bb', 7, '/y/1', '/y/2', '/y/3')]),
      remove: vi.fn(async () => undefined), confirm: vi.fn(async () => true), notify: (m, l) => notes.push([m, l]),
      t: (k, p) => (p?.path ? `${k}:${p.path}` : k), errText: (e) => (e instanceof Error ? e.message : String(e)), ...o,
    }
    return { d, notes }
  }
  it('deleting one of two drops the group; one of three lowers the total by one copy', () => {
    const groups = [g('aa', 10, '/x/1', '/x/2'), g('bb', 7, '/y/1', '/y/2', '/y/3')]
    expect(reclaimable(groups)).toBe(24)
    expect(withoutPath(groups, 'aa', '/x/1')).toEqual([groups[1]])
    expect(reclaimable(withoutPath(groups, 'bb', '/y/2'))).toBe(17)
  })
  it('a failed scan keeps the old groups and shows the error; a blank root does nothing', async () => {
    const { d } = deps()
    dupState.root = ' /x '
    await scanDuplicates(dupState, d)
    expect(d.find).toHaveBeenCalledWith('/x')
    expect(dupState.groups.length).toBe(2)
    const bad = deps({ find: vi.fn(async () => { throw new Error('文件或目录不存在: /nope') }) })
    await scanDuplicates(dupState, bad.d)
    expect(dupState.error).toBe('文件或目录不存在: /nope')
    expect(bad.notes).toEqual([['文件或目录不存在: /nope', 'error']])
    expect(dupState.groups.length).toBe(2)
    dupState.root = '   '
    await scanDuplicates(dupState, bad.d)
    expect(bad.d.find).toHaveBeenCalledTimes(1)
  })
  it('asks for permanent deletion always, for the Trash only when confirmation is on', async () => {
    const { d } = deps()
    dupState.groups = [g('aa', 10, '/x/1', '/x/2')]
    await deleteCopy(dupState, d, 'aa', '/x/1', false, false)
    expect(d.confirm).not.toHaveBeenCalled()
    expect(d.remove).toHaveBeenCalledWith('/x/1', false)
    expect(dupState.groups).toEqual([])
    dupState.groups = [g('aa', 10, '/x/1', '/x/2')]
    await deleteCopy(dupState, d, 'aa', '/x/2', true, false)
    expect(d.confirm).toHaveBeenCalledWith('dupPermWarn:/x/2', { title: 'dupConfirmPermTitle', danger: true })
    const failing = deps({ remove: vi.fn(async () => { throw new Error('busy') }) })
    dupState.groups = [g('aa', 10, '/x/1', '/x/2')]
    expect(await deleteCopy(dupState, failing.d, 'aa', '/x/1', false, true)).toBe(false)
    expect(dupState.groups.length).toBe(1)
    expect(failing.notes).toEqual([['busy', 'error']])
  })
})

// The menu's delete items: a local side says Trash unless deleting is permanent; a remote side never does (a server
// keeps no Trash); a side whose name the listing refused (no path) cannot be deleted at all, local or remote.
describe('delete menu items', () => {
  const remote = result([], { rightRoot: 'remote://p1/cmp' })
  const cases: Array<[string, FolderCompareResult, FolderEntryNode, boolean, { disabled: boolean; trash: boolean }]> = [
    ['local', result([]), node('a', meta('/L/a'), meta('/R/a')), false, { disabled: false, trash: true }],
    ['local, permanent', result([]), node('a', meta('/L/a'), meta('/R/a')), true, { disabled: false, trash: false }],
    ['remote', remote, node('a', meta('/L/a'), meta('remote://p1/cmp/a')), false, { disabled: false, trash: false }],
    ['remote, refused name', remote, node('a', meta('/L/a'), meta('')), false, { disabled: true, trash: false }],
    ['local, refused name', result([]), node('a', meta('/L/a'), meta('')), false, { disabled: true, trash: false }],
    ['absent', result([]), node('a', meta('/L/a'), null), false, { disabled: true, trash: false }],
  ]
  it.each(cases)('%s', (_what, r, e, permanent, want) => {
    expect(deleteMenuState(r, e, 'right', permanent)).toEqual(want)
  })
})
