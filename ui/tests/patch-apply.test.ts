import { describe, expect, it } from 'vitest'
import {
  hunkCards, isCommandMissing, optionsFromDefaults, paneLabels, reasonLabel, saveSuggestion, sectionPill, statusLine,
  SAMPLE_PATCH, SAMPLE_TARGET,
} from '../src/views/patchApply/patchLogic'
import type { FilePatch, PatchApplyResult, RejectedHunk } from '../src/core/wire/patch'

const file = (over: Partial<FilePatch> = {}): FilePatch => ({ oldPath: 'a.ts', newPath: 'a.ts', isNewFile: false, isDeletedFile: false, header: [], hunks: [], ...over })
const result = (over: Partial<PatchApplyResult> = {}): PatchApplyResult => ({
  output: '', appliedHunks: [], rejectedHunks: [], totalHunks: 0, maxOffset: 0, maxFuzz: 0, clean: true, endsWithNewline: true, ...over,
})
const applied = (index: number) => ({ index, oldStart: 1, appliedAt: 1, offset: 0, fuzz: 0, outputStart: 1, outputCount: 1 })
const rejected = (index: number): RejectedHunk => ({ index, oldStart: 3, reason: 'contextMismatch', message: 'm', hunkText: '@@' })

describe('patch view status and cards', () => {
  it('status line covers failure, no result, offsets and fuzz', () => {
    expect(statusLine(null, true, false)).toBe('Apply Patch · Parse Error')
    expect(statusLine(null, false, true)).toBe('应用补丁 · 请选择或粘贴目标文本与补丁')
    const r = result({ appliedHunks: [applied(0)], rejectedHunks: [rejected(1)], totalHunks: 2, maxOffset: 3, maxFuzz: 1 })
    expect(statusLine(r, false, false)).toBe('Apply Patch · Applied 1/2 · Rejected 1 · Max offset +3 · Fuzz 1')
    expect(statusLine({ ...r, maxOffset: -2, maxFuzz: 0 }, false, true)).toBe('应用补丁 · 已应用 1/2 块 · 拒绝 1 块 · 最大偏移 -2')
  })

  it('cards are sorted by hunk index across applied and rejected', () => {
    const cards = hunkCards(result({ appliedHunks: [applied(2), applied(0)], rejectedHunks: [rejected(1)] }))
    expect(cards.map((c) => [c.index, c.state])).toEqual([[0, 'applied'], [1, 'rejected'], [2, 'applied']])
    expect(reasonLabel('outOfRange')).toEqual(['超出范围', 'Out of Range'])
    expect(reasonLabel('whatever')[1]).toBe('Context Mismatch')
  })

  it('section pills name new, deleted and nameless sections', () => {
    expect(sectionPill(file({ isNewFile: true, oldPath: '/dev/null', newPath: 'n.ts' }), 0)).toEqual({ badge: 'NEW', name: 'n.ts', hunks: '0h' })
    expect(sectionPill(file({ isDeletedFile: true, newPath: '/dev/null', oldPath: 'gone.ts' }), 1)).toMatchObject({ badge: 'DEL', name: 'gone.ts' })
    expect(sectionPill(file({ oldPath: '', newPath: '' }), 2).name).toBe('#3')
  })
})

describe('patch view options, labels and saving', () => {
  it('stored defaults are taken only when valid; maxOffset is never set', () => {
    expect(optionsFromDefaults({ fuzz: 5, reverse: true, ignoreWhitespace: 'yes' })).toEqual({ fuzz: 5, maxOffset: null, ignoreWhitespace: false, reverse: true })
    expect(optionsFromDefaults({ fuzz: 9, maxOffset: 4 })).toEqual({ fuzz: 2, maxOffset: null, ignoreWhitespace: false, reverse: false })
    expect(optionsFromDefaults({ fuzz: 1.6 }).fuzz).toBe(2)
  })

  it('pane labels fall back from the target path to the section paths', () => {
    expect(paneLabels('/x/t.py', file(), false)).toEqual({ left: '/x/t.py', right: '/x/t.py (Patched Preview)', language: 'python' })
    expect(paneLabels('', file({ oldPath: 'o.ts', newPath: 'n.ts' }), false)).toMatchObject({ left: 'o.ts (Original)', right: 'n.ts (Patched Preview)' })
    expect(paneLabels('', undefined, true)).toEqual({ left: '目标原文', right: '补丁应用结果预览', language: 'plaintext' })
  })

  it('save suggestion turns a document into a text name', () => {
    expect(saveSuggestion('/d/Report.DOCX', file())).toBe('Report.txt')
    expect(saveSuggestion('git::/r::HEAD::src/a.c', file())).toBe('a.c')
    expect(saveSuggestion('', file({ newPath: 'src/new.ts' }))).toBe('new.ts')
    expect(saveSuggestion('', undefined)).toBe('patched.txt')
  })

  it('only the missing command itself counts as a missing command', () => {
    expect(isCommandMissing('Command parse_unified_patch_cmd not found', 'parse_unified_patch_cmd')).toBe(true)
    expect(isCommandMissing(new Error('文件不存在 / File not found: /x'), 'parse_unified_patch_cmd')).toBe(false)
    expect(isCommandMissing('Command other_cmd not found', 'parse_unified_patch_cmd')).toBe(false)
  })

  it('the sample target has 21 lines and the sample patch ends right after its last hunk line', () => {
    expect(SAMPLE_TARGET.split('\n').length - 1).toBe(21)
    expect(SAMPLE_PATCH.endsWith(' }\n')).toBe(true)
  })
})
