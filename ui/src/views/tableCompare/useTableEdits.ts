import { computed, ref, shallowRef, triggerRef, type Ref } from 'vue'
import { confirmDialog } from '../../core/dialogs'
import { draftKey, loadDraft, removeDraft, saveDraft } from '../../core/drafts'
import { pickLocaleText as L } from '../../i18n'
import type { EditMap } from './tableLogic'

// What the edits need from the view: the compared files and options a draft belongs to, and how to compare again.
export interface TableEditsContext {
  leftField: Ref<string>
  rightField: Ref<string>
  delimiter: Ref<string>
  hasHeader: Ref<boolean>
  comparedLeft: Ref<string>
  comparedRight: Ref<string>
  comparedDelimiter: Ref<string>
  comparedHasHeader: Ref<boolean>
  closeEditor: () => void
  recompare: () => Promise<void>
  notify: (text: string, level: string) => void
}

export function draftCount(d: Record<string, unknown>): number {
  const a = Array.isArray(d.leftEdits) ? d.leftEdits.length : 0
  const b = Array.isArray(d.rightEdits) ? d.rightEdits.length : 0
  return a + b
}

// The unsaved cell edits of both sides, the question before they are dropped, and their drafts across restarts.
export function useTableEdits(ctx: TableEditsContext) {
  const leftEdits = shallowRef<EditMap>(new Map())
  const rightEdits = shallowRef<EditMap>(new Map())
  const restoreOffer = ref<Record<string, unknown> | null>(null)
  const pendingCount = computed(() => leftEdits.value.size + rightEdits.value.size)
  let lastDraftKey: string | null = null
  let draftTimer: ReturnType<typeof setTimeout> | null = null

  function touchEdits() {
    triggerRef(leftEdits)
    triggerRef(rightEdits)
    onEditsChanged()
  }
  function dropEdits() {
    leftEdits.value = new Map()
    rightEdits.value = new Map()
    ctx.closeEditor()
    onEditsChanged()
  }
  function currentDraftKey(): string | null {
    const l = ctx.comparedLeft.value || ctx.leftField.value.trim()
    const r = ctx.comparedRight.value || ctx.rightField.value.trim()
    return draftKey('tableCompare', l, r)
  }
  function onEditsChanged() {
    if (draftTimer) { clearTimeout(draftTimer); draftTimer = null }
    if (pendingCount.value > 0) {
      restoreOffer.value = null
      draftTimer = setTimeout(storeDraft, 1200)
    } else if (!restoreOffer.value && lastDraftKey) {
      removeDraft(lastDraftKey)
      lastDraftKey = null
    }
  }
  function storeDraft() {
    draftTimer = null
    const key = currentDraftKey()
    if (lastDraftKey && lastDraftKey !== key) { removeDraft(lastDraftKey); lastDraftKey = null }
    if (!key) return
    if (pendingCount.value === 0) {
      if (!restoreOffer.value && lastDraftKey) { removeDraft(lastDraftKey); lastDraftKey = null }
      return
    }
    const ok = saveDraft(key, {
      leftEdits: [...leftEdits.value.entries()], rightEdits: [...rightEdits.value.entries()],
      hasHeader: ctx.comparedHasHeader.value, delimiter: ctx.comparedDelimiter.value, savedAt: Date.now(),
    })
    if (ok) lastDraftKey = key
  }
  function deleteTabDraft() {
    const key = currentDraftKey()
    if (key) removeDraft(key)
    if (lastDraftKey && lastDraftKey !== key) removeDraft(lastDraftKey)
    lastDraftKey = null
    restoreOffer.value = null
  }
  async function guardEdits(): Promise<boolean> {
    if (pendingCount.value === 0) return true
    const ok = await confirmDialog(L('此操作将重新比较并丢弃未保存的单元格编辑，是否继续？', 'This will re-compare and discard unsaved cell edits. Continue?'),
      { title: L('丢弃未保存编辑', 'Discard Unsaved Edits'), danger: true })
    if (!ok) return false
    dropEdits()
    deleteTabDraft()
    return true
  }
  function checkDraft() {
    if (pendingCount.value > 0) { restoreOffer.value = null; return }
    const key = currentDraftKey()
    const d = loadDraft(key)
    if (!d || draftCount(d) === 0) {
      if (d) removeDraft(key)
      restoreOffer.value = null
      return
    }
    restoreOffer.value = d
  }
  async function restoreDraft() {
    const d = loadDraft(currentDraftKey()) ?? restoreOffer.value
    restoreOffer.value = null
    if (!d) return
    const dh = typeof d.hasHeader === 'boolean' ? d.hasHeader : ctx.comparedHasHeader.value
    const dd = typeof d.delimiter === 'string' ? d.delimiter : ctx.comparedDelimiter.value
    if (dh !== ctx.comparedHasHeader.value || dd !== ctx.comparedDelimiter.value) {
      ctx.hasHeader.value = dh
      ctx.delimiter.value = dd
      await ctx.recompare()
    }
    const toMap = (v: unknown) => new Map((Array.isArray(v) ? v : []).filter((e) => Array.isArray(e) && e.length === 2).map((e) => [String(e[0]), String(e[1])]))
    leftEdits.value = toMap(d.leftEdits)
    rightEdits.value = toMap(d.rightEdits)
    lastDraftKey = currentDraftKey()
    onEditsChanged()
    ctx.notify(L(`已恢复 ${draftCount(d)} 处未保存的表格编辑`, `Restored ${draftCount(d)} unsaved table edit(s)`), 'success')
  }
  function discardOffer() {
    removeDraft(currentDraftKey())
    restoreOffer.value = null
    ctx.notify(L('已丢弃未保存的表格草稿', 'Discarded unsaved table draft'), 'info')
  }
  /** The save of one side's edits as they were sent was confirmed: a cell edited again meanwhile stays pending. */
  function savedEdits(side: 'left' | 'right', sent: ReadonlyMap<string, string>) {
    const now = side === 'left' ? leftEdits : rightEdits
    now.value = new Map([...now.value].filter(([k, v]) => sent.get(k) !== v))
  }
  // On unmount: the edits still pending are kept as a draft.
  function flush() {
    if (pendingCount.value > 0) storeDraft()
    if (draftTimer) clearTimeout(draftTimer)
  }

  return {
    leftEdits, rightEdits, restoreOffer, pendingCount, touchEdits, dropEdits, storeDraft, deleteTabDraft, guardEdits, checkDraft,
    restoreDraft, discardOffer, flush, savedEdits,
  }
}
