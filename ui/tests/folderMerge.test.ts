import { beforeEach, describe, expect, it } from 'vitest'
import * as M from '../src/views/folderMerge/mergeLogic'
import { currentLocale } from '../src/i18n'

const side = (p: string, isDir = false): M.SideMeta => ({ fullPath: p, size: 1, modifiedMs: 0, isDir, isArchiveEntry: false, crc32: null })
function entry(relPath: string, status: M.MergeStatus, action: M.MergeAction, sides: string, extra: Partial<M.MergeEntry> = {}): M.MergeEntry {
  const i = relPath.lastIndexOf('/')
  const isDir = extra.isDir ?? false
  return {
    relPath, name: relPath.slice(i + 1), parentRel: i < 0 ? '' : relPath.slice(0, i), depth: relPath.split('/').length - 1, isDir, status, action,
    left: sides.includes('L') ? side(`/l/${relPath}`, isDir) : null, base: sides.includes('B') ? side(`/b/${relPath}`, isDir) : null,
    right: sides.includes('R') ? side(`/r/${relPath}`, isDir) : null, isText: !isDir, autoMergeable: null, detail: null, ...extra,
  }
}
// A small tree: src/ holds a conflict and a left-only file; docs/deep/ holds one changed file.
const tree = (): M.MergeEntry[] => [
  entry('docs', 'unchanged', 'takeBase', 'LBR', { isDir: true }),
  entry('docs/deep', 'unchanged', 'takeBase', 'LBR', { isDir: true }),
  entry('docs/deep/needle.md', 'changedRight', 'takeRight', 'LBR'),
  entry('src', 'unchanged', 'takeBase', 'LBR', { isDir: true }),
  entry('src/a.c', 'conflict', 'unresolved', 'LBR'),
  entry('src/new.c', 'addedLeft', 'takeLeft', 'L'),
  entry('top.txt', 'unchanged', 'takeBase', 'LBR'),
]
const names = (es: M.MergeEntry[], idx: number[]) => idx.map((i) => es[i].relPath)

beforeEach(() => { currentLocale.value = 'en-US' })

describe('actions of a row', () => {
  it('offers, for a text file with a left side only, Take Left, Delete, Merge Text, Unresolved and Skip', () => {
    expect(M.allowedActions(entry('x.txt', 'addedLeft', 'takeLeft', 'L'))).toEqual(['takeLeft', 'delete', 'mergeText', 'unresolved', 'skip'])
    expect(M.allowedActions(entry('d', 'unchanged', 'takeBase', 'LBR', { isDir: true }))).toEqual(['takeLeft', 'takeRight', 'takeBase', 'delete', 'unresolved', 'skip'])
    expect(M.selectorActions(entry('x.bin', 'addedLeft', 'takeBase', 'L', { isText: false }), 'takeBase')[0]).toBe('takeBase')
  })
  it('offers nothing but Skip for what the plan itself skips (a link, a name it cannot carry)', () => {
    expect(M.allowedActions(entry('m', 'conflict', 'skip', 'LBR'))).toEqual(['skip'])
  })
  it('cascades a folder action to what it holds, where the child allows it', () => {
    const es = tree()
    const acts = M.defaultActions(es)
    expect(M.applyAction(es, acts, es[3], 'delete')).toBe(3)
    expect(['src', 'src/a.c', 'src/new.c'].map((p) => acts.get(p))).toEqual(['delete', 'delete', 'delete'])
    expect(acts.get('docs/deep/needle.md')).toBe('takeRight')
    const again = M.defaultActions(es)
    M.applyAction(es, again, es[3], 'takeBase')
    expect(again.get('src/new.c')).toBe('takeLeft')
    expect(again.get('src/a.c')).toBe('takeBase')
  })
  it('resets selected rows and what lies below selected folders', () => {
    const es = tree()
    const defs = M.defaultActions(es)
    const acts = M.defaultActions(es)
    for (const e of es) M.applyAction(es, acts, e, 'skip')
    expect(M.overrideCount(es, acts, defs)).toBe(7)
    expect(M.resetToDefault(es, acts, defs, new Set(['src', 'top.txt']))).toBe(4)
    expect(M.overrideCount(es, acts, defs)).toBe(3)
  })
  it('carries an override over a quiet refresh only where the status is the same and the action allowed', () => {
    const old = tree()
    const defs = M.defaultActions(old)
    const acts = M.defaultActions(old)
    acts.set('src/a.c', 'takeLeft')
    acts.set('src/new.c', 'delete')
    acts.set('docs/deep/needle.md', 'takeLeft')
    const next = tree()
    next[2] = entry('docs/deep/needle.md', 'conflict', 'unresolved', 'LBR')
    next[5] = entry('src/new.c', 'addedLeft', 'takeLeft', 'L')
    next[4] = entry('src/a.c', 'conflict', 'unresolved', 'BR')
    const carried = M.carryOverrides(old, acts, defs, next)
    expect(carried.get('src/new.c')).toBe('delete')
    expect(carried.get('src/a.c')).toBe('unresolved')
    expect(carried.get('docs/deep/needle.md')).toBe('unresolved')
  })
})

describe('visible rows', () => {
  it('hides rows below a collapsed folder, and a search finds a file deep inside with its ancestors', () => {
    const es = tree()
    const acts = M.defaultActions(es)
    const collapsed = new Set(['docs'])
    expect(names(es, M.visibleRows(es, 'all', '', collapsed, acts))).toEqual(['docs', 'src', 'src/a.c', 'src/new.c', 'top.txt'])
    expect(names(es, M.visibleRows(es, 'all', '  NEEDLE ', collapsed, acts))).toEqual(['docs', 'docs/deep', 'docs/deep/needle.md'])
  })
  it.each([
    ['changes', ['docs', 'docs/deep', 'docs/deep/needle.md', 'src', 'src/a.c', 'src/new.c']],
    ['conflicts', ['src', 'src/a.c']],
    ['leftChanges', ['src', 'src/a.c', 'src/new.c']],
    ['rightChanges', ['docs', 'docs/deep', 'docs/deep/needle.md', 'src', 'src/a.c']],
  ] as const)('filter %s keeps matching rows with their folders', (f, want) => {
    const es = tree()
    expect(names(es, M.visibleRows(es, f, '', new Set(), M.defaultActions(es)))).toEqual(want)
  })
  it('counts a row set to unresolved under the conflicts filter and in folder aggregates', () => {
    const es = tree()
    const acts = M.defaultActions(es)
    acts.set('docs/deep/needle.md', 'unresolved')
    expect(names(es, M.visibleRows(es, 'conflicts', '', new Set(['docs']), acts))).toEqual(['docs', 'src', 'src/a.c'])
    const agg = M.folderAggregates(es, acts)
    expect(agg.get('docs')).toEqual({ changed: 1, unresolved: 1 })
    expect(agg.get('src')).toEqual({ changed: 2, unresolved: 1 })
    expect(agg.has('top.txt')).toBe(false)
    expect(M.unresolvedRows(es, acts)).toBe(2)
  })
})

describe('tabs a row opens', () => {
  it('builds the text-merge output path with "/" only', () => {
    expect(M.textMergeOutputPath('/out//', 'a/b.txt')).toBe('/out/a/b.txt')
    expect(M.textMergeOutputPath('/o\\ut', 'a\\b.txt')).toBe('/o\\ut/a\\b.txt')
    expect(M.textMergeOutputPath('  ', 'a')).toBe('')
  })
  it.each([
    ['changedLeft', 'LBR', ['/b/f', '/l/f']],
    ['changedRight', 'LBR', ['/b/f', '/r/f']],
    ['deletedLeft', 'BR', ['/b/f', '/r/f']],
    ['deletedRight', 'LB', ['/l/f', '/b/f']],
    ['addedRight', 'R', ['/r/f', '/r/f']],
    ['conflict', 'LBR', ['/l/f', '/r/f']],
  ] as const)('a %s row compares %j', (status, sides, want) => {
    expect(M.compareSides(entry('f', status, 'skip', sides))).toEqual(want)
  })
  it('opens a text merge only for text conflicts with both sides', () => {
    expect(M.opensTextMerge(entry('f', 'conflict', 'unresolved', 'LBR'))).toBe(true)
    expect(M.opensTextMerge(entry('f', 'conflict', 'unresolved', 'LBR', { isText: false }))).toBe(false)
    expect(M.opensTextMerge(entry('f', 'changedLeft', 'takeLeft', 'LBR'))).toBe(false)
    expect(M.compareKindFor(false, 'folderCompare')).toBe('textCompare')
    expect(M.compareKindFor(false, 'hexCompare')).toBe('hexCompare')
  })
  it('opens a reported conflict as a text merge, or a compare with stand-ins', () => {
    const c: M.MergeConflict = { relPath: 'src/a.c', reason: 'r', leftPath: '/l/src/a.c', basePath: null, rightPath: '/r/src/a.c', outputPath: '/o/src/a.c', isText: true }
    expect(M.conflictTab(c)).toEqual({ kind: 'textMerge', left: '/l/src/a.c', right: '/r/src/a.c', title: 'a.c (3-way)', base: '', output: '/o/src/a.c' })
    expect(M.conflictTab({ ...c, isText: false, leftPath: null, basePath: '/b/src/a.c' })).toMatchObject({ kind: 'textCompare', left: '/b/src/a.c', right: '/r/src/a.c' })
  })
})

describe('the merge dialog', () => {
  it('counts file rows per action and deletions as files / folders', () => {
    const es = tree()
    const acts = M.defaultActions(es)
    M.applyAction(es, acts, es[0], 'delete')
    expect(M.mergeCounts(es, acts)).toEqual({ takeLeft: 1, takeRight: 0, takeBase: 1, mergeText: 0, skip: 0, delFiles: 1, delDirs: 2, unresolved: 1 })
  })
  it('counts no deletions for an output folder that is not there yet, and only its own side\'s rows in place', () => {
    const es = tree()
    const acts = M.defaultActions(es)
    M.applyAction(es, acts, es[0], 'delete')
    const del = (c: M.MergeCounts) => [c.delFiles, c.delDirs]
    expect(del(M.mergeCounts(es, acts, M.inOutputBefore(false, null)))).toEqual([0, 0])
    expect(del(M.mergeCounts(es, acts, M.inOutputBefore(true, null)))).toEqual([1, 2])
    const onLeft = es.filter((e) => (acts.get(e.relPath) ?? e.action) === 'delete' && e.left)
    expect(del(M.mergeCounts(es, acts, M.inOutputBefore(false, 'leftSide')))).toEqual([onLeft.filter((e) => !e.isDir).length, onLeft.filter((e) => e.isDir).length])
  })
  it('names the input folder the output is, compared exactly', () => {
    const p = { leftRoot: '/w/left', baseRoot: '/w/base', rightRoot: '/w/right' }
    expect(M.inPlaceSide('/w/left/', p)).toBe('leftSide')
    expect(M.inPlaceSide('/w/base', p)).toBe('baseSide')
    expect(M.inPlaceSide('/w/LEFT', p)).toBeNull()
    expect(M.inPlaceSide('', p)).toBeNull()
  })
  it('sends the edited actions and the permanent flag', () => {
    const es = tree()
    const plan: M.MergePlan = { leftRoot: '/l', baseRoot: '/b', rightRoot: '/r', entries: es, stats: {} as M.MergeStats, permanentDelete: false }
    const acts = M.defaultActions(es)
    acts.set('src/a.c', 'takeLeft')
    const sent = M.editedPlan(plan, acts, true)
    expect(sent.permanentDelete).toBe(true)
    expect(sent.entries[4].action).toBe('takeLeft')
    expect(es[4].action).toBe('unresolved')
  })
  it('reports errors as an error notice even when files were written', () => {
    const r: M.MergeReport = { outputRoot: '/o', writtenFiles: 3, autoMergedFiles: 1, deletedItems: 0, createdDirs: 0, skippedItems: 0, bytesWritten: 0, conflicts: [], errors: ['e'] }
    expect(M.reportNotice(r)).toEqual({ text: 'Merge finished: 3 written (1 auto-merged), 0 deleted, 0 conflicts, 1 errors', level: 'error' })
  })
})

// A folder the left could not list: it and what base and right hold beneath it are unresolved, with the read error.
describe('what a side could not read', () => {
  const why = '无法读取目录 / Cannot read folder: /l/src: Permission denied (os error 13)'
  const unreadTree = (): M.MergeEntry[] => [
    entry('src', 'conflict', 'unresolved', 'LBR', { isDir: true, detail: why }),
    entry('src/a.c', 'conflict', 'unresolved', 'BR', { detail: why }),
    entry('src/b.bin', 'conflict', 'unresolved', 'LBR', { detail: '无法读取文件以检测自动合并 / Read error during conflict check' }),
    entry('top.txt', 'changedRight', 'takeRight', 'LBR', { detail: '仅右侧修改 / Changed on Right' }),
    entry('x.c', 'conflict', 'unresolved', 'LBR', { detail: '2 处文本冲突 / 2 text conflict(s)' }),
  ]
  const report = (conflicts: string[], errors: string[] = []): M.MergeReport => ({
    outputRoot: '/o', writtenFiles: 1, autoMergedFiles: 0, deletedItems: 0, createdDirs: 0, skippedItems: conflicts.length, bytesWritten: 2,
    conflicts: conflicts.map((reason, i) => ({ relPath: `p${i}`, reason, leftPath: null, basePath: null, rightPath: null, outputPath: `/o/p${i}`, isText: false })),
    errors,
  })
  it('tells read failures from other reasons', () => {
    expect(unreadTree().map((e) => M.readFailure(e.detail) !== null)).toEqual([true, true, true, false, false])
    expect(M.readFailure(null)).toBeNull()
  })
  it('counts the rows left out unread for the confirmation, until the user picks a side for them', () => {
    const es = unreadTree()
    const acts = M.defaultActions(es)
    expect(M.unreadRows(es, acts)).toEqual({ count: 3, reason: why, paths: new Set(['src', 'src/a.c', 'src/b.bin']) })
    acts.set('src/a.c', 'takeRight')
    expect(M.unreadRows(es, acts).count).toBe(2)
    acts.set('src/b.bin', 'skip')
    expect(M.unreadRows(es, acts).count).toBe(2)
  })
  // One unreadable folder on the left, with what base and right hold beneath it: every place counts the same rows.
  it('counts one unreadable folder alike in header, filter, badge, dialog and report', () => {
    const es: M.MergeEntry[] = [
      entry('keep.txt', 'changedRight', 'takeRight', 'LBR'),
      entry('merged.txt', 'conflict', 'mergeText', 'LBR', { autoMergeable: true }),
      entry('src', 'conflict', 'unresolved', 'LBR', { isDir: true, detail: why, unreadable: true }),
      entry('src/deep', 'conflict', 'unresolved', 'BR', { isDir: true, detail: why, unreadable: true }),
      entry('src/deep/d.txt', 'conflict', 'unresolved', 'BR', { detail: why, unreadable: true }),
      // A plan's mark counts whatever the detail says (a FIFO is "Not a regular file").
      entry('src/p', 'conflict', 'unresolved', 'BR', { detail: '输入参数无效: 不是普通文件 / Not a regular file: /l/src/p', unreadable: true }),
      entry('src/a.txt', 'conflict', 'unresolved', 'BR', { detail: why, unreadable: true }),
      entry('z.lnk', 'conflict', 'skip', 'LBR', { detail: '符号链接不参与合并 / Symbolic link left out of the merge' }),
    ]
    // The native statistics count files only: 4 file conflicts besides the link.
    const stats = { totalFiles: 6, unchanged: 0, changedLeft: 0, changedRight: 1, changedBothSame: 0, conflicts: 5, addedLeft: 0, addedRight: 0,
      addedBothSame: 0, deletedLeft: 0, deletedRight: 0, deletedBoth: 0, autoMergeableConflicts: 1, elapsedMs: 3 }
    const acts = M.defaultActions(es)
    const unread = M.unreadRows(es, acts)
    expect(unread.count).toBe(5)
    expect(M.unresolvedRows(es, acts)).toBe(5)
    expect(M.folderAggregates(es, acts).get('src')?.unresolved).toBe(5)
    expect(M.mergeCounts(es, acts).unresolved).toBe(5)
    // Conflicts are rows too: the five unread, the auto-mergeable one and the link.
    expect(M.shownStats({ entries: es, stats }).conflicts).toBe(7)
    // As the merge answers: one conflict and one skip per unresolved row, one skip for the link.
    const r: M.MergeReport = {
      outputRoot: '/o', writtenFiles: 2, autoMergedFiles: 1, deletedItems: 0, createdDirs: 0, skippedItems: 6, bytesWritten: 4,
      conflicts: [...unread.paths].map((relPath) => ({ relPath, reason: why, leftPath: null, basePath: null, rightPath: null, outputPath: `/o/${relPath}`, isText: false })),
      errors: [],
    }
    r.conflicts[3].reason = '输入参数无效: 不是普通文件 / Not a regular file: /l/src/p'
    expect(r.conflicts.length).toBe(5)
    expect(M.unreadConflicts(r, unread.paths)).toBe(5)
    expect(M.skippedApart(r)).toBe(1)
    expect(M.reportMark(r, unread.paths)).toBe('⚠')
  })
  it.each([
    { name: 'clean', conflicts: [], errors: [], mark: '✓', level: 'success', unread: 0 },
    // Nothing failed, but what is left to resolve gets no tick.
    { name: 'text conflicts only', conflicts: ['2 处文本冲突 / 2 text conflict(s)'], errors: [], mark: '⚠', level: 'success', unread: 0 },
    { name: 'a folder not read', conflicts: [why, why], errors: [], mark: '⚠', level: 'error', unread: 2 },
    { name: 'a file not read', conflicts: ['无法读取文件以检测自动合并 / Read error during conflict check'], errors: [], mark: '⚠', level: 'error', unread: 1 },
    { name: 'errors', conflicts: [why], errors: ['e'], mark: '✕', level: 'error', unread: 1 },
  ])('marks the result of $name', ({ conflicts, errors, mark, level, unread }) => {
    const r = report(conflicts, errors)
    expect(M.reportMark(r)).toBe(mark)
    expect(M.unreadConflicts(r)).toBe(unread)
    const n = M.reportNotice(r)
    expect(n.level).toBe(level)
    expect(n.text.endsWith(`; ${unread} could not be read and are not in the output`)).toBe(unread > 0)
  })
})
