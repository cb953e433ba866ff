import { describe, expect, it } from 'vitest'
import {
  applyHunkStates, bannerFormats, counts, hunkMatches, hunkStates, mergedText, navigate, outputDefaults, proposedSaveName,
  pushLimited, resolve, statusText, textMatches, type MergeHunk, type MergeResult,
} from '../src/views/textMerge/mergeLogic'

const hunk = (id: number, kind: MergeHunk['kind'], base: string[], left: string[], right: string[], merged: string[]): MergeHunk => ({
  id, kind, resolution: kind === 'conflict' ? 'unresolved' : 'autoMerged', baseStart: 1, leftStart: 1, rightStart: 1,
  baseLines: base, leftLines: left, rightLines: right, mergedLines: merged,
})
const fixture = (): MergeResult => ({
  hunks: [
    hunk(0, 'equal', ['a'], ['a'], ['a'], ['a']),
    hunk(1, 'conflict', ['b'], ['bL'], ['bR'], ['<<<<<<< LEFT', 'bL', '=======', 'bR', '>>>>>>> RIGHT']),
    hunk(2, 'leftChanged', ['c'], ['cL'], ['c'], ['cL']),
    hunk(3, 'conflict', ['d'], ['dL'], ['dR'], ['<<<<<<< LEFT', 'dL', '=======', 'dR', '>>>>>>> RIGHT']),
  ],
  mergedText: '', conflictCount: 2, autoMergedCount: 1,
})

describe('merge resolutions', () => {
  it('each choice sets the resolution and the lines, leaving the input untouched', () => {
    const r = fixture()
    const table: Array<[Parameters<typeof resolve>[2], string[]]> = [
      ['takeLeft', ['bL']], ['takeBase', ['b']], ['takeRight', ['bR']], ['takeLeftRight', ['bL', 'bR']], ['takeRightLeft', ['bR', 'bL']],
    ]
    for (const [choice, lines] of table) {
      const next = resolve(r, 1, choice)
      expect(next.hunks[1]).toMatchObject({ resolution: choice, mergedLines: lines })
      expect(r.hunks[1]!.resolution).toBe('unresolved')
    }
    // Auto-merged hunks can be overridden too.
    expect(resolve(r, 2, 'takeBase').hunks[2]!.mergedLines).toEqual(['c'])
  })

  it('All Left overrides an earlier manual choice and leaves auto-merged hunks alone', () => {
    const manual = resolve(fixture(), 3, 'takeRight')
    const all = resolve(manual, 'conflicts', 'takeLeft')
    expect(mergedText(all)).toBe('a\nbL\ncL\ndL')
    expect(counts(all)).toEqual({ conflicts: 2, unresolved: 0, resolved: 2 })
  })

  it('status counts resolved and unresolved conflicts in both languages', () => {
    const r = resolve(fixture(), 1, 'takeLeft')
    expect(statusText(r, false)).toBe('3-Way Merge · Auto-merged 1 · Resolved 1/2 · Unresolved 1')
    expect(statusText(r, true)).toBe('三路合并 · 自动合并 1 块 · 冲突已解决 1/2 · 未解决 1 处')
  })

  it('undo snapshots restore resolutions by id', () => {
    const r = fixture()
    const snap = hunkStates(r)
    const changed = resolve(r, 1, 'takeRight')
    const back = applyHunkStates(changed, snap)
    expect(mergedText(back)).toBe(mergedText(r))
    expect(back.hunks[1]!.resolution).toBe('unresolved')
  })

  it('the undo stack keeps the 50 newest entries', () => {
    let s: number[] = []
    for (let i = 0; i < 60; i++) s = pushLimited(s, i)
    expect(s.length).toBe(50)
    expect(s[0]).toBe(10)
  })
})

describe('conflict navigation', () => {
  it('walks unresolved conflicts with wrap, then all conflicts once none is left', () => {
    const r = fixture()
    expect(navigate(r, null, 1)).toBe(1)
    expect(navigate(r, null, -1)).toBe(3)
    expect(navigate(r, 1, 1)).toBe(3)
    expect(navigate(r, 3, 1)).toBe(1)
    expect(navigate(r, 1, -1)).toBe(3)
    const one = resolve(r, 1, 'takeLeft')
    expect(navigate(one, 3, 1)).toBe(3)
    const all = resolve(r, 'conflicts', 'takeLeft')
    expect(navigate(all, 3, 1)).toBe(1)
    expect(navigate({ ...r, hunks: [r.hunks[0]!] }, null, 1)).toBeNull()
  })
})

describe('loading and saving', () => {
  it('output defaults follow the first source', () => {
    expect(outputDefaults({ encoding: 'UTF-8', hasBom: true, lineEnding: 'CRLF' })).toEqual({ encoding: 'UTF-8 BOM', lineEnding: 'CRLF', bom: true })
    expect(outputDefaults({ encoding: 'GB18030', hasBom: false, lineEnding: 'MIXED' })).toEqual({ encoding: 'GB18030', lineEnding: 'LF', bom: false })
  })

  it('proposes a text name, never a document name', () => {
    expect(proposedSaveName(['/o/report.pdf', '/a/left.txt', '', ''], false)).toBe('report.txt')
    expect(proposedSaveName(['', '/a/left.c', '/a/base.docx', ''], false)).toBe('base.txt')
    expect(proposedSaveName(['', '/a/left.c', '', ''], false)).toBe('left.txt')
    expect(proposedSaveName(['', '', '', ''], false)).toBe('merged.txt')
    expect(proposedSaveName(['', '/a/Notes.DOCX', '', ''], true)).toBe('Notes.txt')
  })

  it('names the extracted formats once each', () => {
    expect(bannerFormats(['docx', '', 'pdf', 'docx'])).toBe('Word / PDF')
    expect(bannerFormats(['xml'])).toBe('XML')
  })
})

describe('find', () => {
  it('matches hunks case-insensitively and text occurrences without overlap', () => {
    expect(hunkMatches(fixture(), ' BL ')).toEqual([1])
    expect(hunkMatches(fixture(), '')).toEqual([])
    expect(textMatches('aaaa', 'aa')).toEqual([0, 2])
    expect(textMatches('x'.repeat(20000), 'x').length).toBe(5000)
  })
})
