import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick, reactive } from 'vue'
import { draftKey, loadDraft } from '../src/core/drafts'
import type { Sides, SideState } from '../src/views/textCompare/useSides'

// The native save, answered by each test when it likes (or never).
const pending: Array<{ content: string; resolve: (v: unknown) => void; reject: (e: unknown) => void }> = []
vi.mock('../src/core/api', () => ({
  saveTextFile: vi.fn((_path: string, content: string) => new Promise((resolve, reject) => pending.push({ content, resolve, reject }))),
  saveFileDialog: vi.fn(async () => null),
}))
const { useDrafts } = await import('../src/views/textCompare/useDrafts')
const { useSaving } = await import('../src/views/textCompare/useSaving')

const side = (path: string, text: string): SideState => ({
  path, label: '', text, encoding: 'UTF-8', loadedEncoding: 'UTF-8', eol: 'LF', bom: false, language: 'plaintext', sourceFormat: '',
  note: '', locked: false, dirty: false, error: '', readError: '', invalidBytes: 0, foundEol: 'LF',
})
const KEY = draftKey('textCompare', '/w/a.txt', '/w/b.txt')!

// One view's sides with its drafts and its saving, the left side edited.
function view() {
  const S = reactive<Sides>({ left: side('/w/a.txt', 'one\n'), right: side('/w/b.txt', 'two\n') })
  const notes: string[] = []
  const notify = (t: string) => { notes.push(t) }
  const drafts = useDrafts({ S, pushUndo: () => {}, runCompare: async () => {}, notify })
  const saving = useSaving({ S, windowOn: () => false, notify, pathsChanged: () => {}, saving: drafts.beforeSave, saved: drafts.afterSave })
  S.left.text = 'one edited\n'
  S.left.dirty = true
  return { S, notes, save: () => saving.saveSide('left') }
}
const settle = async () => { for (let i = 0; i < 5; i++) { await nextTick(); await Promise.resolve() } }

beforeEach(() => { localStorage.clear(); pending.length = 0; vi.useFakeTimers(); vi.spyOn(console, 'warn').mockImplementation(() => {}) })
afterEach(() => { vi.useRealTimers(); vi.restoreAllMocks() })

describe('text compare: a save keeps the draft until the native side confirms it', () => {
  it('stores the draft as the save starts, and keeps it while no answer comes', async () => {
    const v = view()
    void v.save()
    await settle()
    expect(pending).toHaveLength(1)
    // Stored at once, not after the usual wait: the process may end before that wait is over.
    expect(loadDraft(KEY)).toMatchObject({ leftText: 'one edited\n', leftDirty: true })
    await vi.advanceTimersByTimeAsync(60_000)
    expect(v.S.left.dirty).toBe(true)
    expect(loadDraft(KEY)).toMatchObject({ leftText: 'one edited\n', leftDirty: true })
  })

  it.each([
    ['the save fails', '写入失败 / Write failed'],
    ['the program is ending', '程序正在退出，未开始此次写入 / The program is shutting down; this write was not started'],
  ])('keeps the side unsaved and the draft when %s', async (_case, error) => {
    const v = view()
    const done = v.save()
    await settle()
    pending[0].reject(error)
    await done
    await vi.advanceTimersByTimeAsync(5_000)
    expect(v.S.left.dirty).toBe(true)
    expect(loadDraft(KEY)).toMatchObject({ leftText: 'one edited\n', leftDirty: true })
    expect(v.notes.at(-1)).toBe(error)
  })

  it('clears the draft once the save of the text shown is confirmed', async () => {
    const v = view()
    const done = v.save()
    await settle()
    pending[0].resolve({ path: '/w/a.txt', hasBom: false })
    await done
    await vi.advanceTimersByTimeAsync(5_000)
    expect(v.S.left.dirty).toBe(false)
    expect(loadDraft(KEY)).toBeNull()
  })

  it('keeps an edit made while the save ran unsaved and in the draft', async () => {
    const v = view()
    const done = v.save()
    await settle()
    v.S.left.text = 'one edited twice\n'
    pending[0].resolve({ path: '/w/a.txt', hasBom: false })
    await done
    await vi.advanceTimersByTimeAsync(5_000)
    expect(pending[0].content).toBe('one edited\n')
    expect(v.S.left.dirty).toBe(true)
    expect(loadDraft(KEY)).toMatchObject({ leftText: 'one edited twice\n', leftDirty: true })
  })
})
