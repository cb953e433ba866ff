import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { ref } from 'vue'
import { currentDialog } from '../src/core/dialogs'
import { loadDraft } from '../src/core/drafts'
import { useTableEdits } from '../src/views/tableCompare/useTableEdits'

const KEY = 'tb|/a.csv|/b.csv'

function context(delimiter = ',') {
  return {
    leftField: ref('/a.csv'), rightField: ref('/b.csv'), delimiter: ref(delimiter), hasHeader: ref(true),
    comparedLeft: ref('/a.csv'), comparedRight: ref('/b.csv'), comparedDelimiter: ref(delimiter), comparedHasHeader: ref(true),
    closeEditor: vi.fn(), recompare: vi.fn(async () => {}), notify: vi.fn(),
  }
}
function editLeft(e: ReturnType<typeof useTableEdits>, key: string, value: string) {
  e.leftEdits.value.set(key, value)
  e.touchEdits()
}

beforeEach(() => { localStorage.clear(); vi.useFakeTimers() })
afterEach(() => { currentDialog.value?.settle(false); vi.useRealTimers() })

describe('table cell edits and their drafts', () => {
  it('keeps pending edits as a draft after the wait and offers them back to the same pair, comparing again under the draft\'s options', async () => {
    const first = useTableEdits(context())
    editLeft(first, '2:1', 'new')
    expect(loadDraft(KEY)).toBeNull()
    vi.advanceTimersByTime(1200)
    expect(loadDraft(KEY)).toMatchObject({ leftEdits: [['2:1', 'new']], rightEdits: [], delimiter: ',', hasHeader: true })

    const same = context()
    const again = useTableEdits(same)
    again.checkDraft()
    expect(again.restoreOffer.value).not.toBeNull()
    await again.restoreDraft()
    expect([...again.leftEdits.value]).toEqual([['2:1', 'new']])
    expect(same.recompare).not.toHaveBeenCalled()
    expect(same.notify).toHaveBeenCalledWith(expect.any(String), 'success')

    const other = context(';')
    const third = useTableEdits(other)
    third.checkDraft()
    await third.restoreDraft()
    expect(other.delimiter.value).toBe(',')
    expect(other.recompare).toHaveBeenCalledOnce()
    expect(third.pendingCount.value).toBe(1)
  })

  it('asks before dropping edits: a refusal keeps them, a yes drops them with their draft', async () => {
    const ctx = context()
    const e = useTableEdits(ctx)
    editLeft(e, '1:0', 'x')
    e.flush()
    expect(loadDraft(KEY)).not.toBeNull()

    const refused = e.guardEdits()
    currentDialog.value!.settle(false)
    expect(await refused).toBe(false)
    expect(e.pendingCount.value).toBe(1)

    const agreed = e.guardEdits()
    currentDialog.value!.settle(true)
    expect(await agreed).toBe(true)
    expect(e.pendingCount.value).toBe(0)
    expect(ctx.closeEditor).toHaveBeenCalled()
    expect(loadDraft(KEY)).toBeNull()
  })

  it('counts as saved only the cells a confirmed save wrote: one edited again or added meanwhile stays pending, with its draft', () => {
    const e = useTableEdits(context())
    editLeft(e, '1:0', 'a')
    editLeft(e, '2:0', 'b')
    const sent = new Map(e.leftEdits.value)
    editLeft(e, '2:0', 'b again')
    editLeft(e, '3:0', 'c')
    e.savedEdits('left', sent)
    expect([...e.leftEdits.value]).toEqual([['2:0', 'b again'], ['3:0', 'c']])
    e.storeDraft()
    expect(loadDraft(KEY)).toMatchObject({ leftEdits: [['2:0', 'b again'], ['3:0', 'c']] })
  })
})
