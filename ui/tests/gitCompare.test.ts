import { describe, expect, it } from 'vitest'
import {
  EMPTY_TREE, LatestGuard, buildFileTree, displayOrder, htmlFileName, isUnsafeRepoPath, parseRefExpression, patchFileName, refLabel,
  stageOffers, statusLetter, threeDotAllowed,
} from '../src/views/gitCompare/gitLogic'
import type { GitChangedFile } from '../src/views/gitCompare/gitTypes'

const file = (path: string, extra: Partial<GitChangedFile> = {}): GitChangedFile =>
  ({ path, oldPath: null, status: 'modified', additions: 1, deletions: 2, isBinary: false, ...extra })

describe('reference expressions', () => {
  it.each([
    ['main...feature', { left: 'main', right: 'feature', threeDot: true }],
    [' HEAD..WORKING_TREE ', { left: 'HEAD', right: 'WORKING_TREE', threeDot: false }],
    ['a ... b', { left: 'a', right: 'b', threeDot: true }],
    ['main...', null],
    ['...main', null],
    ['main', null],
    ['a....b', { left: 'a', right: '.b', threeDot: true }],
  ])('%s', (text, want) => expect(parseRefExpression(text)).toEqual(want))

  it('labels pseudo references, the empty tree and full ids', () => {
    expect(refLabel(EMPTY_TREE, true)).toBe('(Empty Tree)')
    expect(refLabel('WORKING_TREE', false)).toBe('工作区')
    expect(refLabel('INDEX', true)).toBe('Staged Index')
    expect(refLabel('a'.repeat(40), true)).toBe('aaaaaaaa')
    expect(refLabel('main', true)).toBe('main')
  })

  it('allows three-dot only for two different commit-ish sides', () => {
    expect(threeDotAllowed('main', 'feature')).toBe(true)
    expect(threeDotAllowed('main', 'WORKING_TREE')).toBe(true)
    expect(threeDotAllowed('WORKING_TREE', 'main')).toBe(false)
    expect(threeDotAllowed('INDEX', 'main')).toBe(false)
    expect(threeDotAllowed(EMPTY_TREE, 'main')).toBe(false)
    expect(threeDotAllowed('main', EMPTY_TREE)).toBe(false)
    expect(threeDotAllowed('main', ' main ')).toBe(false)
  })
})

describe('file tree', () => {
  const files = [file('src/app/main.ts'), file('src/app/util.ts', { additions: 5 }), file('README.md'), file('docs/a/b/c.md'), file('src/z.ts')]

  it('merges single-folder chains when compact, folders first', () => {
    const rows = buildFileTree(files, true, new Set(), new Set())
    expect(rows.map((r) => `${r.depth}:${r.kind}:${r.label}`)).toEqual([
      '0:folder:docs/a/b', '1:file:c.md', '0:folder:src', '1:folder:app', '2:file:main.ts', '2:file:util.ts', '1:file:z.ts', '0:file:README.md',
    ])
    const src = rows.find((r) => r.label === 'src')!
    expect(src.kind === 'folder' && [src.files, src.additions, src.deletions]).toEqual([3, 7, 6])
  })

  it('keeps every folder without compact and hides collapsed contents', () => {
    const rows = buildFileTree(files, false, new Set(['src']), new Set(['docs/a/b/c.md']))
    expect(rows.filter((r) => r.kind === 'folder').map((r) => r.label)).toEqual(['docs', 'a', 'b', 'src'])
    expect(rows.some((r) => r.path === 'src/z.ts')).toBe(false)
    const docs = rows[0]!
    expect(docs.kind === 'folder' && docs.conflict).toBe(true)
  })

  it('walks files in display order', () => {
    expect(displayOrder(files, 'tree', true, new Set()).map((f) => f.path)).toEqual(
      ['docs/a/b/c.md', 'src/app/main.ts', 'src/app/util.ts', 'src/z.ts', 'README.md'])
    expect(displayOrder(files, 'flat', true, new Set()).map((f) => f.path)[0]).toBe('README.md')
  })

  it('marks conflicts U before the status letter', () => {
    expect(statusLetter(file('a', { status: 'added' }), new Set())).toBe('A')
    expect(statusLetter(file('a', { status: 'typeChanged' }), new Set())).toBe('T')
    expect(statusLetter(file('a'), new Set(['a']))).toBe('U')
  })
})

describe('staging and export rules', () => {
  it.each([
    ['', true], ['/etc/passwd', true], ['C:\\x', true], ['a/../b', true], ['..\\x', true], ['sub/.GIT/HEAD', true],
    ['.gitignore', false], ['a.git/b', false], ['src\\main.c', false],
  ])('unsafe %s -> %s', (p, want) => expect(isUnsafeRepoPath(p)).toBe(want))

  it('offers stage and unstage from the status entry or the sides', () => {
    const e = { isStaged: true, hasUnstaged: false, isUntracked: false }
    expect(stageOffers('a', e, 'HEAD', 'WORKING_TREE', false, false)).toEqual({ stage: false, unstage: true })
    expect(stageOffers('a', undefined, 'HEAD', 'WORKING_TREE', false, false)).toEqual({ stage: true, unstage: false })
    expect(stageOffers('a', undefined, 'HEAD', 'INDEX', false, false)).toEqual({ stage: false, unstage: true })
    expect(stageOffers('a', e, 'HEAD', 'WORKING_TREE', true, false)).toEqual({ stage: false, unstage: false })
    expect(stageOffers('a', e, 'HEAD', 'WORKING_TREE', false, true)).toEqual({ stage: false, unstage: false })
  })

  it('builds export names from sanitised references', () => {
    expect(patchFileName('origin/feature x', 'HEAD~1')).toBe('git-diff-origin-feature-x-to-HEAD-1.patch')
    expect(htmlFileName('///', 'b'.repeat(40))).toBe(`git-diff---vs-${'b'.repeat(32)}.html`)
    expect(patchFileName('', 'a')).toBe('git-diff-ref-to-a.patch')
  })

  it('drops answers that are no longer the latest of their kind', () => {
    const g = new LatestGuard()
    const first = g.next('compare')
    const blame = g.next('blame')
    const second = g.next('compare')
    expect(g.isLatest('compare', first)).toBe(false)
    expect(g.isLatest('compare', second)).toBe(true)
    expect(g.isLatest('blame', blame)).toBe(true)
  })
})
