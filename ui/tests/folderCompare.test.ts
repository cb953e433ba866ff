import { describe, expect, it } from 'vitest'
import { parseMaskText } from '../src/core/folderMasks'
import type { FolderCompareResult, FolderEntryNode, FolderEntryStatus, SideFileMeta } from '../src/views/folderCompare/fcTypes'
import {
  archiveTypeLabel, changeConcernsRoots, compareOptions, contentDiffCount, contextMenuPosition, expandDiffsCollapsed, indexResult,
  nextDiffTarget, nextSort, openTarget, otherDiffCount, quickSelect, readViewDefaults, rootsDiffer, sidePath, statusLabelKey,
  viewDefaultsObject, visibleRows, type RowQuery, compareStatusText, compareToast, readErrorEntries,
} from '../src/views/folderCompare/folderLogic'
import { currentLocale } from '../src/i18n'

// A small tree in the native order: folders first, names without case.
function side(rel: string, o: Partial<SideFileMeta> = {}): SideFileMeta {
  return { fullPath: `/L/${rel}`, size: 10, modifiedMs: 1000, isDir: false, isArchiveEntry: false, crc32: null, ...o }
}
function node(relPath: string, status: FolderEntryStatus, o: Partial<FolderEntryNode> = {}): FolderEntryNode {
  const i = relPath.lastIndexOf('/')
  const isDir = o.isDir ?? false
  return {
    relPath, name: relPath.slice(i + 1), parentRel: i < 0 ? '' : relPath.slice(0, i), depth: relPath.split('/').length - 1,
    isDir, isArchive: false, status, left: side(relPath, { isDir }), right: { ...side(relPath, { isDir }), fullPath: `/R/${relPath}` },
    detail: null, contentDiff: false, diffChildCount: 0, ...o,
  }
}
function tree(): FolderCompareResult {
  const entries = [
    node('a', 'diff', { isDir: true, contentDiff: true, diffChildCount: 2 }),
    node('a/deep', 'diff', { isDir: true, contentDiff: true, diffChildCount: 1 }),
    node('a/deep/needle.txt', 'diff', { contentDiff: true, left: side('a/deep/needle.txt', { size: 5 }) }),
    node('a/same.txt', 'same'),
    node('a/z-left.txt', 'leftOrphan', { right: null }),
    node('b', 'leftOrphan', { isDir: true, right: null }),
    node('b/inner.txt', 'leftOrphan', { right: null }),
    node('c', 'same', { isDir: true }),
    node('c/file10.txt', 'same', { left: side('c/file10.txt', { size: 30 }) }),
    node('c/file9.txt', 'same', { left: side('c/file9.txt', { size: 20 }) }),
    node('new.txt', 'rightOrphan', { left: null }),
    node('top.txt', 'leftNewer', { left: side('top.txt', { size: 10 }), right: { ...side('top.txt', { size: 10 }), fullPath: '/R/top.txt' } }),
  ]
  return {
    leftRoot: '/L', rightRoot: '/R', leftIsArchive: false, rightIsArchive: false, entries,
    stats: { totalItems: 8, sameFiles: 3, diffFiles: 1, contentDiffFiles: 1, leftNewerFiles: 1, rightNewerFiles: 0, leftOrphanFiles: 2, rightOrphanFiles: 1, renamedFiles: 0, totalLeftBytes: 0, totalRightBytes: 0, elapsedMs: 3 },
  }
}
const q = (o: Partial<RowQuery> = {}): RowQuery => ({ filter: 'all', term: '', sortKey: 'default', sortDir: 'asc', collapsed: new Set(), flatten: false, ...o })
const paths = (rows: FolderEntryNode[]) => rows.map((r) => r.relPath)

describe('visible rows', () => {
  const ix = indexResult(tree())
  it('hides what lies under a collapsed folder, and a search ignores the collapsed state', () => {
    expect(paths(visibleRows(ix, q({ collapsed: new Set(['a']) })))).toEqual(['a', 'b', 'b/inner.txt', 'c', 'c/file10.txt', 'c/file9.txt', 'new.txt', 'top.txt'])
    expect(paths(visibleRows(ix, q({ collapsed: new Set(['a', 'a/deep']), term: 'needle' })))).toEqual(['a', 'a/deep', 'a/deep/needle.txt'])
  })
  it.each([
    ['leftOrphan', ['a', 'a/z-left.txt', 'b', 'b/inner.txt']],
    ['rightOrphan', ['new.txt']],
    ['same', ['a', 'a/same.txt', 'c', 'c/file10.txt', 'c/file9.txt']],
    ['newer', ['a', 'a/deep', 'a/deep/needle.txt', 'top.txt']],
    ['contentDiff', ['a', 'a/deep', 'a/deep/needle.txt']],
  ] as const)('filter %s keeps matching entries with their ancestors', (filter, want) => {
    expect(paths(visibleRows(ix, q({ filter })))).toEqual(want)
  })
  it('flatten lists files only, with the parent in the name sort', () => {
    expect(paths(visibleRows(ix, q({ flatten: true, filter: 'diffs' })))).toEqual(['a/deep/needle.txt', 'a/z-left.txt', 'b/inner.txt', 'new.txt', 'top.txt'])
  })
  it('sorts as a tree: folders first, names numerically, missing sides last both ways', () => {
    const byName = paths(visibleRows(ix, q({ sortKey: 'leftName', sortDir: 'asc' })))
    expect(byName).toEqual(['a', 'a/deep', 'a/deep/needle.txt', 'a/same.txt', 'a/z-left.txt', 'b', 'b/inner.txt', 'c', 'c/file9.txt', 'c/file10.txt', 'top.txt', 'new.txt'])
    for (const dir of ['asc', 'desc'] as const) {
      const flat = paths(visibleRows(ix, q({ flatten: true, sortKey: 'leftSize', sortDir: dir })))
      expect(flat.at(-1)).toBe('new.txt')
    }
    expect(paths(visibleRows(ix, q({ flatten: true, sortKey: 'leftSize', sortDir: 'desc' })))[0]).toBe('c/file10.txt')
  })
  it('the header cycles ascending, descending, then the result order', () => {
    let s = nextSort('default', 'asc', 'leftSize')
    expect(s).toEqual({ key: 'leftSize', dir: 'asc' })
    s = nextSort(s.key, s.dir, 'leftSize')
    expect(s).toEqual({ key: 'leftSize', dir: 'desc' })
    expect(nextSort(s.key, s.dir, 'leftSize')).toEqual({ key: 'default', dir: 'asc' })
  })
  it('quick select works over the flattened, filtered list; invert flips it', () => {
    expect([...quickSelect(ix, 'all', '', 'leftOrphan', new Set())]).toEqual(['a/z-left.txt', 'b/inner.txt'])
    expect([...quickSelect(ix, 'all', '', 'invert', new Set(['a/same.txt', 'c/file10.txt', 'c/file9.txt']))]).toEqual(
      ['a/deep/needle.txt', 'a/z-left.txt', 'b/inner.txt', 'new.txt', 'top.txt'])
  })
})

describe('statistics, navigation and labels', () => {
  const r = tree()
  it('counts content and other differences, falling back when the stats lack the number', () => {
    expect(contentDiffCount(r)).toBe(1)
    const { contentDiffFiles: _, ...rest } = r.stats
    // top.txt is leftNewer with equal sizes: a time difference, not a content one.
    expect(contentDiffCount({ ...r, stats: rest })).toBe(1)
    expect(otherDiffCount(r)).toBe(5)
    expect(otherDiffCount({ ...r, stats: { ...r.stats, sameFiles: 99 } })).toBe(0)
  })
  it('F7 steps through differing files with wrap-around both ways', () => {
    const d = r.entries.filter((e) => !(e.isDir) && e.status !== 'same')
    expect(nextDiffTarget(d, null, true)?.relPath).toBe('a/deep/needle.txt')
    expect(nextDiffTarget(d, null, false)?.relPath).toBe('top.txt')
    expect(nextDiffTarget(d, 'top.txt', true)?.relPath).toBe('a/deep/needle.txt')
    expect(nextDiffTarget(d, 'a/deep/needle.txt', false)?.relPath).toBe('top.txt')
    expect(nextDiffTarget([], null, true)).toBeNull()
  })
  it('Expand Diffs keeps only ancestors of differing entries open', () => {
    const { collapsed, kept } = expandDiffsCollapsed(r.entries)
    expect(kept).toBe(3)
    expect([...collapsed]).toEqual(['c'])
  })
  it('labels folders by their diff count and content differences by their time verdict', () => {
    expect(statusLabelKey(r.entries[0])).toMatchObject({ en: '2 diff(s)' })
    expect(statusLabelKey(node('x', 'leftOrphan', { isDir: true, diffChildCount: 3 }))).toMatchObject({ en: '3 change(s)' })
    expect(statusLabelKey(node('f', 'rightNewer', { contentDiff: true }))).toMatchObject({ en: 'Diff · R Newer' })
    expect(statusLabelKey(node('f', 'error'))).toMatchObject({ en: 'ERR' })
    expect(statusLabelKey(node('f', 'same'))).toEqual({ key: 'identical' })
  })
  it('an outside change under an unrelated folder does not concern the roots; no path list does', () => {
    expect(changeConcernsRoots(['/elsewhere/x'], ['/L', '/R'])).toBe(false)
    expect(changeConcernsRoots(['/Lx/file'], ['/L', '/R'])).toBe(false)
    expect(changeConcernsRoots(['/L/sub/file'], ['/L', '/R'])).toBe(true)
    expect(changeConcernsRoots(['/'], ['/L', '/R'])).toBe(true)
    expect(changeConcernsRoots([], ['/L', '/R'])).toBe(true)
  })
  it('roots compare exactly apart from trailing slashes: /d/A and /d/a are two folders', () => {
    expect(rootsDiffer({ ...r, leftRoot: '/d/A', rightRoot: '/R' }, '/d/A/', '/R')).toBe(false)
    expect(rootsDiffer({ ...r, leftRoot: '/d/A', rightRoot: '/R' }, '/d/a', '/R')).toBe(true)
    expect(rootsDiffer(null, '/a', '/b')).toBe(true)
    expect(sidePath('/R/', 'x/y.txt')).toBe('/R/x/y.txt')
    expect(sidePath('/R\\odd', 'x')).toBe('/R\\odd/x')
  })
  it('keeps the context menu box inside the window', () => {
    expect(contextMenuPosition(1400, 880, 1440, 900)).toEqual({ x: 1200, y: 480 })
    expect(contextMenuPosition(2, 3, 200, 300)).toEqual({ x: 6, y: 6 })
  })
})

describe('options, defaults and opening', () => {
  it('sends the masks parsed with the default excludes first and never doubled', () => {
    const o = compareOptions('sha256', '*.md; *.md, -build ;-build\n-.git', { ignoreEmptyDirs: true, useDefaultExcludes: true, detectRenames: false, flattenView: false }, undefined)
    expect(o.includeMasks).toEqual(['*.md'])
    expect(o.excludeMasks).toEqual(['.git', '.DS_Store', 'Thumbs.db', 'build'])
    expect(o).toMatchObject({ criteria: 'sha256', timestampToleranceSecs: 2, ignoreEmptyDirs: true, followSymlinks: false, maxDepth: null })
    expect(o.textRules).toMatchObject({ ignoreLineEndings: true, whitespace: 'exact', algorithm: 'myers' })
    expect(parseMaskText('', false)).toEqual({ includeMasks: [], excludeMasks: [] })
  })
  it('reads view defaults with bad values as absent and writes all five back', () => {
    const d = readViewDefaults({ 'folderCompare.criteria': 'SHA256', 'folderCompare.detectRenames': 'yes', 'folderCompare.flattenView': true })
    expect(d).toEqual({ criteria: 'binary', ignoreEmptyDirs: false, useDefaultExcludes: true, detectRenames: false, flattenView: true })
    expect(viewDefaultsObject({ other: 1 }, 'crc32', d)).toEqual({
      other: 1, 'folderCompare.criteria': 'crc32', 'folderCompare.ignoreEmptyDirs': false, 'folderCompare.useDefaultExcludes': true,
      'folderCompare.detectRenames': false, 'folderCompare.flattenView': true,
    })
  })
  it('opens a renamed entry against its partner and an archive pair as a folder compare', () => {
    const left = node('old.txt', 'renamed', { right: null, pairedRelPath: 'new.txt' })
    const right = node('new.txt', 'renamed', { left: null, pairedRelPath: 'old.txt' })
    const byPath = new Map([[left.relPath, left], [right.relPath, right]])
    expect(openTarget(right, byPath)).toEqual({ left: '/L/old.txt', right: '/R/new.txt', title: 'old.txt ↔ new.txt', archive: false })
    expect(openTarget(left, byPath)).toEqual({ left: '/L/old.txt', right: '/R/new.txt', title: 'old.txt ↔ new.txt', archive: false })
    const arc = node('pkg.tar.gz', 'diff', { isArchive: true })
    expect(openTarget(arc, new Map())).toMatchObject({ archive: true, title: 'pkg.tar.gz (TAR.GZ)' })
    expect(archiveTypeLabel('a.zip')).toBe('ZIP')
    expect(archiveTypeLabel('noext')).toBe('ARCHIVE')
  })
})

describe('what a compare says when items cannot be read', () => {
  // 315 same files and 46 unreadable items (one folder, 45 files below it); the stats count the 46 as differences too.
  function unreadable(extra: FolderEntryNode[] = []): FolderCompareResult {
    const why = '无法读取目录 / Cannot read folder: /R/locked: Permission denied'
    const entries = [
      ...Array.from({ length: 315 }, (_, i) => node(`f${i}.txt`, 'same')),
      node('locked', 'error', { isDir: true, detail: why }),
      ...Array.from({ length: 45 }, (_, i) => node(`locked/g${i}.txt`, 'error', { detail: why })),
      // A folder whose error only rolls up what is below it is not one more item.
      node('outer', 'error', { isDir: true }),
      ...extra,
    ]
    const n = (s: FolderEntryStatus) => entries.filter((e) => e.status === s && !(e.isDir && !e.detail)).length
    const stats = {
      totalItems: entries.filter((e) => !(e.isDir && !e.detail)).length, sameFiles: n('same'), diffFiles: n('diff') + n('error'),
      contentDiffFiles: entries.filter((e) => e.contentDiff).length, leftNewerFiles: 0, rightNewerFiles: 0, leftOrphanFiles: n('leftOrphan'),
      rightOrphanFiles: 0, renamedFiles: 0, totalLeftBytes: 0, totalRightBytes: 0, elapsedMs: 7,
    }
    return { leftRoot: '/L', rightRoot: '/R', leftIsArchive: false, rightIsArchive: false, entries, stats }
  }
  it.each([
    ['errors only', [], 'error', '46 item(s) cannot be read and were not compared', ' · 46 cannot be read'],
    ['with an orphan', [node('only.txt', 'leftOrphan', { right: null })], 'error',
      'Found 1 folder difference(s) (orphans or timestamp changes); 46 item(s) cannot be read', ' · 46 cannot be read'],
    ['with a content difference', [node('c.txt', 'diff', { contentDiff: true })], 'error',
      'Found 1 file(s) with content differences; 46 item(s) cannot be read — click to quick-preview or open diff', ' · 46 cannot be read'],
  ] as [string, FolderEntryNode[], string, string, string][])('%s', (_name, extra, level, toast, statusTail) => {
    currentLocale.value = 'en-US'
    const r = unreadable(extra)
    expect(readErrorEntries(r)).toHaveLength(46)
    expect(compareToast(r)).toEqual({ text: toast, level })
    expect(compareStatusText(r).endsWith(statusTail)).toBe(true)
    expect(compareStatusText(r)).toMatch(new RegExp(`· ${r.stats.totalItems} files · ${r.stats.contentDiffFiles} content diff · `))
  })
  it('a readable tree keeps its texts', () => {
    currentLocale.value = 'en-US'
    const r = tree()
    expect(compareToast(r)?.level).toBe('info')
    expect(compareStatusText(r)).not.toContain('cannot be read')
    const same = { ...r, entries: [node('x.txt', 'same')], stats: { ...r.stats, totalItems: 1, sameFiles: 1, contentDiffFiles: 0, renamedFiles: 0 } }
    expect(compareToast(same)).toEqual({ text: 'Both folders are identical (1 files)', level: 'success' })
    currentLocale.value = 'zh-CN'
    expect(compareToast(unreadable())?.text).toBe('46 项无法读取，未能比较')
    currentLocale.value = 'en-US'
  })
})
