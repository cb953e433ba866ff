import { describe, expect, it } from 'vitest'
import {
  EMPTY_TREE, LatestGuard, buildFileTree, checkoutOffers, clampSidebar, difftoolCommands, displayOrder, filterFiles, findMatches,
  htmlFileName, isUnsafeRepoPath, parseRefExpression, patchFileName, presets, refGroups, refLabel, rightSideEditable, stageOffers,
  standaloneTab, statusLetter, threeDotAllowed, workingFilePath,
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
    // a tag against a tag: the file's working-tree state is not part of the compare
    const dirty = { isStaged: false, hasUnstaged: true, isUntracked: false }
    expect(stageOffers('a', dirty, 'v1.0', 'v2.0', false, false)).toEqual({ stage: false, unstage: false })
    expect(stageOffers('a', e, 'v1.0', 'v2.0', false, false)).toEqual({ stage: false, unstage: false })
    expect(stageOffers('a', dirty, 'v1.0', 'WORKING_TREE', false, false)).toEqual({ stage: true, unstage: false })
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

describe('checkout, editing and standalone tabs', () => {
  it.each([
    // status, left, right -> offered left path, right path
    ['modified', 'HEAD', 'WORKING_TREE', 'a.txt', null],
    ['added', 'HEAD', 'WORKING_TREE', null, null],
    ['deleted', 'main', 'feature', 'a.txt', null],
    ['renamed', 'main', 'INDEX', 'old.txt', 'a.txt'],
    ['modified', EMPTY_TREE, 'HEAD', null, 'a.txt'],
    ['modified', 'WORKING_TREE', 'HEAD', null, 'a.txt'],
  ] as const)('%s %s..%s', (status, left, right, wantLeft, wantRight) => {
    const f = file('a.txt', { status, oldPath: status === 'renamed' ? 'old.txt' : null })
    expect(checkoutOffers(f, left, right)).toEqual({ left: wantLeft, right: wantRight })
  })

  it('lets only a working-tree text side be edited', () => {
    const doc = { isBinary: false, readOnly: false }
    expect(rightSideEditable('WORKING_TREE', file('a.txt'), doc, false)).toBe(true)
    expect(rightSideEditable('INDEX', file('a.txt'), doc, false)).toBe(false)
    expect(rightSideEditable('WORKING_TREE', file('a.txt'), doc, true)).toBe(false)
    expect(rightSideEditable('WORKING_TREE', file('a.txt'), { isBinary: false, readOnly: true }, false)).toBe(false)
    expect(rightSideEditable('WORKING_TREE', file('a.docx'), doc, false)).toBe(false)
    expect(rightSideEditable('WORKING_TREE', file('a.bin', { isBinary: true }), doc, false)).toBe(false)
    expect(rightSideEditable('WORKING_TREE', file('a.txt'), null, false)).toBe(false)
  })

  it('opens working-tree sides as files and others as Git virtual paths, by kind', () => {
    expect(standaloneTab('/r', file('src/a.txt'), 'HEAD', 'WORKING_TREE', true)).toEqual({
      kind: 'textCompare', left: 'git::/r::HEAD::src/a.txt', right: '/r/src/a.txt', title: 'a.txt (HEAD ⇄ Working Tree)' })
    const gone = standaloneTab('/r', file('p.png', { status: 'deleted', isBinary: true }), 'WORKING_TREE', 'WORKING_TREE', true)
    expect([gone.kind, gone.left, gone.right]).toEqual(['pictureCompare', '/r/p.png', 'git::/r::WORKING_TREE::p.png'])
    const renamed = standaloneTab('/r', file('new.bin', { status: 'renamed', oldPath: 'old.bin', isBinary: true }), 'abc^', 'abc', true)
    expect([renamed.kind, renamed.left, renamed.right]).toEqual(['hexCompare', 'git::/r::abc^::old.bin', 'git::/r::abc::new.bin'])
    expect(standaloneTab('/r', file('r.pdf', { isBinary: true }), 'HEAD', 'INDEX', true).kind).toBe('textCompare')
    expect(workingFilePath('C:\\repo', 'a/b.txt')).toBe('C:\\repo\\a\\b.txt')
  })
})

describe('reference lists, presets, difftool, find and filters', () => {
  const repo = {
    localBranches: ['main'], remoteBranches: [], tags: ['v1'],
    stashes: [{ reference: 'stash@{0}', subject: 'x'.repeat(50), date: '2024-01-02 03:04' }],
    commits: [{ shortHash: 'abc1234', subject: 'fix', date: '2024-01-01 00:00' }],
  }

  it('groups references and describes stashes and commits', () => {
    const g = refGroups(repo)
    expect(g.map((x) => x.key)).toEqual(['gitOptVirtual', 'gitOptLocalBranches', 'gitOptTags', 'gitOptStashes', 'gitOptRecentCommits'])
    expect(g[0]!.options.map((o) => o.value)).toEqual(['WORKING_TREE', 'INDEX', 'HEAD', 'HEAD~1'])
    expect(g[3]!.options[0]).toEqual({ value: 'stash@{0}', label: `stash@{0} — ${'x'.repeat(44)} (2024-01-02 03:04)` })
    expect(g[4]!.options[0]).toEqual({ value: 'abc1234', label: 'abc1234 — fix (2024-01-01 00:00)' })
    expect(presets(1).map((p) => p.key)).toEqual(['gitPresetHeadWt', 'gitPresetHeadIdx', 'gitPresetIdxWt'])
    expect(presets(2).at(-1)).toEqual({ key: 'gitPresetPrevHead', left: 'HEAD~1', right: 'HEAD' })
  })

  it('previews the five git config commands', () => {
    const c = difftoolCommands('C:\\Tools\\pv.exe')
    expect(c).toHaveLength(5)
    expect(c.slice(0, 3)).toEqual(['git config --global diff.tool paravonix', 'git config --global merge.tool paravonix', 'git config --global difftool.prompt false'])
    expect(c[3]).toBe(`git config --global difftool.paravonix.cmd '"C:/Tools/pv.exe" -- "$LOCAL" "$REMOTE"'`)
    expect(difftoolCommands(' ')[4]).toBe(`git config --global mergetool.paravonix.cmd '"paravonix" -- "$LOCAL" "$REMOTE" "$BASE" "$MERGED"'`)
  })

  it('finds case-insensitively without overlaps, filters by letter and text, clamps the sidebar', () => {
    expect(findMatches('Abab aB', 'ab')).toEqual([[0, 2], [2, 4], [5, 7]])
    expect(findMatches('x', '')).toEqual([])
    const files = [file('src/A.ts', { status: 'added' }), file('b.ts', { status: 'renamed', oldPath: 'lib/old.ts' }), file('c.ts')]
    expect(filterFiles(files, 'all', 'OLD', new Set()).map((f) => f.path)).toEqual(['b.ts'])
    expect(filterFiles(files, 'A', '', new Set()).map((f) => f.path)).toEqual(['src/A.ts'])
    expect(filterFiles(files, 'U', '', new Set(['c.ts'])).map((f) => f.path)).toEqual(['c.ts'])
    expect(filterFiles(files, 'M', '', new Set(['c.ts']))).toEqual([])
    expect([clampSidebar(100), clampSidebar(400.4), clampSidebar(9999)]).toEqual([220, 400, 620])
  })
})
