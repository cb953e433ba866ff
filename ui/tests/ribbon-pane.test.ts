import { describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import {
  applyHunkLeft, applyLineLeft, blameColour, blameShortDate, commitRightEdit, countTerm, jumpHunkTarget, paneLanguage, pushHistory,
  rowForLine, stepMatch,
} from '../src/components/diff/paneLogic'
import type { DiffHunk, DiffRow, TextDiffResult } from '../src/components/diff/types'

// A line diff small enough to trust: rows by longest common subsequence.
function lcsDiff(left: string, right: string): TextDiffResult {
  const a = left === '' ? [] : left.split('\n')
  const b = right === '' ? [] : right.split('\n')
  const n = a.length, m = b.length
  const L = Array.from({ length: n + 1 }, () => new Array(m + 1).fill(0))
  for (let i = n - 1; i >= 0; i--) for (let j = m - 1; j >= 0; j--) L[i][j] = a[i] === b[j] ? L[i + 1][j + 1] + 1 : Math.max(L[i + 1][j], L[i][j + 1])
  const rows: DiffRow[] = []
  const hunks: DiffHunk[] = []
  let i = 0, j = 0
  const push = (kind: DiffRow['kind'], lt: string | null, rt: string | null) => {
    const diff = kind !== 'equal'
    const prev = rows[rows.length - 1]
    if (diff && (!prev || prev.kind === 'equal')) hunks.push({ id: hunks.length, startRow: rows.length, endRow: rows.length, leftStartLine: i + 1, leftLineCount: 0, rightStartLine: j + 1, rightLineCount: 0, kind })
    const h = diff ? hunks[hunks.length - 1] : null
    if (h) { h.endRow = rows.length; if (lt != null) h.leftLineCount++; if (rt != null) h.rightLineCount++; if (h.kind !== kind) h.kind = 'changed' }
    rows.push({ rowIndex: rows.length, kind, hunkId: h?.id ?? null, leftLineNo: lt != null ? i + 1 : null, rightLineNo: rt != null ? j + 1 : null, leftText: lt, rightText: rt, leftSpans: null, rightSpans: null })
  }
  while (i < n || j < m) {
    if (i < n && j < m && a[i] === b[j]) { push('equal', a[i], b[j]); i++; j++ }
    else if (j < m && (i >= n || L[i][j + 1] >= L[i + 1][j])) { push('rightOnly', null, b[j]); j++ }
    else { push('leftOnly', a[i], null); i++ }
  }
  return { rows, hunks, approximate: false, movedBlocks: [], stats: { totalRows: rows.length, sameLines: 0, unimportantLines: 0, changedLines: 0, leftOnlyLines: 0, rightOnlyLines: 0, totalHunks: hunks.length } }
}

vi.mock('../src/core/api', () => ({ diffTexts: vi.fn(async (l: string, r: string) => lcsDiff(l, r)) }))

describe('ribbon pane logic', () => {
  const hunk = (o: Partial<DiffHunk>): DiffHunk => ({ id: 0, startRow: 0, endRow: 0, leftStartLine: 1, leftLineCount: 0, rightStartLine: 1, rightLineCount: 0, kind: 'changed', ...o })
  it('taking a hunk over: two left lines go before the current right line 5', () => {
    expect(applyHunkLeft(hunk({ leftStartLine: 2, leftLineCount: 2, rightStartLine: 5, rightLineCount: 0, kind: 'leftOnly' }), 'a\nX\nY\nd', 'r1\nr2\nr3\nr4\nr5'))
      .toBe('r1\nr2\nr3\nr4\nX\nY\nr5')
    expect(applyHunkLeft(hunk({ leftStartLine: 2, leftLineCount: 0, rightStartLine: 2, rightLineCount: 1, kind: 'rightOnly' }), 'a', 'a\nnew')).toBe('a')
  })
  it('line action and inline commit', () => {
    const d = lcsDiff('a\nb\nc', 'a\nc\nz')
    const bRow = d.rows.findIndex((r) => r.leftText === 'b')
    expect(applyLineLeft(d.rows, bRow, 'a\nb\nc', 'a\nc\nz')).toBe('a\nb\nc\nz')
    const zRow = d.rows.findIndex((r) => r.rightText === 'z')
    expect(applyLineLeft(d.rows, zRow, 'a\nb\nc', 'a\nc\nz')).toBe('a\nc')
    expect(applyLineLeft(d.rows, 0, 'a\nb\nc', 'a\nc\nz')).toBeNull()
    expect(commitRightEdit(d.rows, bRow, null, '', '', 'a\nc\nz')).toBeNull()
    expect(commitRightEdit(d.rows, bRow, null, '', 'B', 'a\nc\nz')).toBe('a\nB\nc\nz')
  })
  it('jumping past the ends moves to the neighbouring file when there is one', () => {
    expect(jumpHunkTarget(2, 3, 1, 1, 3)).toEqual({ kind: 'file', dir: 1 })
    expect(jumpHunkTarget(2, 3, 1, 2, 3)).toEqual({ kind: 'hunk', index: 0 })
    expect(jumpHunkTarget(2, 3, 1, undefined, undefined)).toEqual({ kind: 'hunk', index: 0 })
    expect(jumpHunkTarget(-1, 3, -1, 1, 3)).toEqual({ kind: 'hunk', index: 2 })
    expect(jumpHunkTarget(0, 3, -1, 1, 3)).toEqual({ kind: 'file', dir: -1 })
    expect(jumpHunkTarget(-1, 0, 1, 0, 2)).toEqual({ kind: 'file', dir: 1 })
  })
  it('history keeps 60 entries and one oversized entry', () => {
    let h: string[] = []
    for (let i = 0; i < 61; i++) h = pushHistory(h, String(i))
    expect(h).toHaveLength(60)
    expect(h[0]).toBe('1')
    expect(pushHistory(['a'], 'x'.repeat(16 * 1024 * 1024 + 1))).toHaveLength(1)
  })
  it('search counts non-overlapping matches on both sides and wraps', () => {
    const d = lcsDiff('a<b\naaa', 'a<b\nx')
    expect(countTerm(d.rows, '<', true).count).toBe(2)
    expect(countTerm(d.rows, 'aa', true).count).toBe(1)
    expect(stepMatch(5, 4, 1, (r) => r === 1 || r === 3)).toBe(1)
    expect(stepMatch(5, 1, -1, (r) => r === 1)).toBe(1)
  })
  it('language, blame colours and dates, lines', () => {
    expect(paneLanguage('', '', 'HEAD~1:src/app.ts', '', '')).toBe(paneLanguage('', '', 'app.ts', '', ''))
    expect(paneLanguage('', '', '', '', '[1, 2]')).toBe('json')
    expect(blameColour('abc1234')).toMatch(/^#[0-9a-f]{6}$/)
    expect(blameColour('')).toBe('#3b82f6')
    expect(blameShortDate('2024-03-05 10:11')).toBe('24-03-05')
    const d = lcsDiff('a\nb\nc', 'a\nc')
    expect(rowForLine(d.rows, 'right', 9)).toBe(d.rows.length - 1)
    expect(rowForLine(d.rows, 'left', 2)).toBe(1)
  })
})

// Mounting compiles and renders components: seconds, not milliseconds, on a busy machine.
describe('ribbon pane component', { timeout: 30_000 }, () => {
  it('takes a hunk over, undoes it, and sends next-file past the last hunk', async () => {
    const Pane = (await import('../src/components/RibbonDiffPane.vue')).default
    const w = mount(Pane, { props: { leftText: 'a\nb\nc', rightText: 'a\nB\nc', leftLabel: 'HEAD:x.txt', rightLabel: 'x.txt', rightEditable: true, totalFiles: 3, fileIndex: 1 }, attachTo: document.body })
    await flushPromises()
    expect(w.text()).toContain('0/1 diffs')
    const before = w.findAll('[data-test="rp-hunk"]')
    expect(before.length).toBeGreaterThan(0)
    await before[0].trigger('click')
    await flushPromises()
    expect(w.emitted('update:rightText')?.at(-1)).toEqual(['a\nb\nc'])
    expect(w.text()).toContain('0 diffs')
    await w.find('[data-test="rp-undo"]').trigger('click')
    await flushPromises()
    expect(w.emitted('update:rightText')?.at(-1)).toEqual(['a\nB\nc'])
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'F7' }))
    await flushPromises()
    expect(w.text()).toContain('1/1 diffs')
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'F7' }))
    expect(w.emitted('next-file')).toHaveLength(1)
    w.unmount()
  })

  it('shows the empty and identical states and the hunk dot when not editable', async () => {
    const Pane = (await import('../src/components/RibbonDiffPane.vue')).default
    const w = mount(Pane, { props: { leftText: '', rightText: '', leftLabel: 'a', rightLabel: 'b' } })
    await flushPromises()
    expect(w.text()).toContain('Both sides are empty')
    await w.setProps({ leftText: 'same', rightText: 'same' })
    await flushPromises()
    expect(w.find('[data-test="rp-inspector"]').text()).toContain('Identical')
    await w.setProps({ rightText: 'other' })
    await flushPromises()
    expect(w.find('[data-test="rp-hunk"]').exists()).toBe(false)
    expect(w.find('.rp-dot').exists()).toBe(true)
    w.unmount()
  })
})
