import { beforeEach, describe, expect, it, vi } from 'vitest'
import { DRAFTS_KEY, discardDraft, draftKey, draftTimeLabel, loadDraft, removeDraft, saveDraft } from '../src/core/drafts'

const stored = () => JSON.parse(localStorage.getItem(DRAFTS_KEY) ?? '{}') as Record<string, { size: number }>
// JSON of {savedAt, t} measures exactly `chars` characters
function draftOf(chars: number, savedAt: number) {
  const base = JSON.stringify({ savedAt, t: '' }).length
  return { savedAt, t: 'x'.repeat(chars - base) }
}

beforeEach(() => localStorage.clear())

describe('drafts store', () => {
  it('keeps the 12 newest drafts', () => {
    for (let i = 1; i <= 13; i++) expect(saveDraft(`k${i}`, { savedAt: i, v: i })).toBe(true)
    const keys = Object.keys(stored())
    expect(keys).toHaveLength(12)
    expect(keys).not.toContain('k1')
    expect(loadDraft('k13')).toEqual({ savedAt: 13, v: 13 })
  })

  it('refuses a draft over 1,000,000 characters and drops the older one of that key', () => {
    expect(saveDraft('big', { savedAt: 1, v: 'old' })).toBe(true)
    expect(saveDraft('big', draftOf(1_000_001, 2))).toBe(false)
    expect(loadDraft('big')).toBeNull()
  })

  it('stops the walk at the first draft that would pass 3,000,000 characters', () => {
    for (let i = 1; i <= 3; i++) expect(saveDraft(`b${i}`, draftOf(1_000_000, i))).toBe(true)
    expect(Object.keys(stored())).toHaveLength(3)
    expect(saveDraft('small', { savedAt: 4 })).toBe(true)
    expect(Object.keys(stored()).sort()).toEqual(['b2', 'b3', 'small'])
  })

  it('drops the oldest drafts while the browser refuses to store', () => {
    for (let i = 1; i <= 3; i++) saveDraft(`k${i}`, { savedAt: i })
    const real = localStorage.setItem.bind(localStorage)
    const spy = vi.spyOn(localStorage, 'setItem').mockImplementation((k: string, v: string) => {
      if (Object.keys(JSON.parse(v)).length > 2) throw new Error('QuotaExceededError')
      real(k, v)
    })
    expect(saveDraft('k4', { savedAt: 4 })).toBe(true)
    expect(Object.keys(stored()).sort()).toEqual(['k3', 'k4'])
    spy.mockImplementation(() => { throw new Error('full') })
    expect(saveDraft('k5', { savedAt: 5 })).toBe(false)
    spy.mockRestore()
  })

  it('gives one key for Windows and forward-slash spellings', () => {
    expect(draftKey('textCompare', ' /a/x\\y.txt ', '/b/x.txt')).toBe('tc|/a/x\\y.txt|/b/x.txt')
    expect(draftKey('tableCompare', 'a', 'b')).toBe('tb|a|b')
    expect(draftKey('textMerge', 'l', 'r', 'b', 'o')).toBe('tm|l|b|r|o')
    expect(draftKey('textCompare', ' ', '')).toBeNull()
  })

  it('refuses a save within 1.5 s of a discard', () => {
    vi.useFakeTimers()
    const key = draftKey('textCompare', 'a', 'b')!
    saveDraft(key, { savedAt: 1 })
    discardDraft('textCompare', 'a', 'b')
    expect(loadDraft(key)).toBeNull()
    expect(saveDraft(key, { savedAt: 2 })).toBe(false)
    vi.advanceTimersByTime(1500)
    expect(saveDraft(key, { savedAt: 3 })).toBe(true)
    vi.useRealTimers()
  })

  it('reads a damaged or list entry as empty', () => {
    localStorage.setItem(DRAFTS_KEY, '[1,2]')
    expect(loadDraft('a')).toBeNull()
    localStorage.setItem(DRAFTS_KEY, '{oops')
    expect(loadDraft('a')).toBeNull()
    removeDraft('a')
  })

  it('labels times of today and of other days', () => {
    const now = new Date()
    now.setHours(9, 5, 7)
    expect(draftTimeLabel(now.getTime())).toBe('09:05:07')
    expect(draftTimeLabel(new Date(2020, 0, 2, 3, 4, 5).getTime())).toBe('01-02 03:04:05')
    expect(draftTimeLabel('nope')).toBe('')
  })
})
