import { onBeforeUnmount, ref, watch } from 'vue'
import { draftKey, draftContentLimit, draftTimeLabel, loadDraft, removeDraft, saveDraft } from '../../core/drafts'
import { pickLocaleText as L } from '../../i18n'
import type { TextChangeDeps } from './useSides'

// Unsaved edits kept in local storage per pair of paths, and the banner that offers them back.
export function useDrafts(d: TextChangeDeps) {
  const { S, notify } = d
  const draftBanner = ref<{ time: string; data: Record<string, unknown> } | null>(null)
  let draftTimer: ReturnType<typeof setTimeout> | null = null
  let lastDraftKey: string | null = null
  let draftCheckedKey: string | null = null
  let largeDraftNoticeShown = false
  const currentDraftKey = () => draftKey('textCompare', S.left.path, S.right.path)
  function storeDraftNow() {
    const key = currentDraftKey()
    if (lastDraftKey && lastDraftKey !== key) removeDraft(lastDraftKey)
    lastDraftKey = key
    if (!key) return
    const lt = S.left.dirty ? S.left.text : '', rt = S.right.dirty ? S.right.text : ''
    if (lt.length + rt.length > draftContentLimit) {
      removeDraft(key)
      if (!largeDraftNoticeShown) { largeDraftNoticeShown = true; notify(L('内容较大，已暂停自动草稿保护，请及时保存', 'Content is large — auto draft protection paused, please save regularly'), 'info') }
      return
    }
    saveDraft(key, { leftText: lt, rightText: rt, leftDirty: S.left.dirty, rightDirty: S.right.dirty, savedAt: Date.now() })
  }
  watch(() => [S.left.text, S.right.text, S.left.dirty, S.right.dirty], () => {
    if (draftTimer) clearTimeout(draftTimer)
    draftTimer = setTimeout(() => {
      draftTimer = null
      if (S.left.dirty || S.right.dirty) { storeDraftNow(); return }
      // A freshly loaded pair's draft is only dropped once the check after the load has looked at it.
      const key = currentDraftKey()
      if (!draftBanner.value && key && draftCheckedKey === key) removeDraft(key)
    }, 1200)
  })
  /** A side was read afresh: its pair's draft waits for the next check. */
  const forgetCheck = () => { draftCheckedKey = null }
  function draftCheck() {
    const key = currentDraftKey()
    draftCheckedKey = key
    if (S.left.dirty || S.right.dirty) return
    const dr = key ? loadDraft(key) : null
    if (!dr) { draftBanner.value = null; return }
    const same = (!dr.leftDirty || dr.leftText === S.left.text) && (!dr.rightDirty || dr.rightText === S.right.text)
    if (same) { removeDraft(key); draftBanner.value = null; return }
    draftBanner.value = { time: draftTimeLabel(Number(dr.savedAt)), data: dr }
  }
  /** A save starts: the draft is stored at once, not after the usual wait. */
  function beforeSave() {
    if (draftTimer) { clearTimeout(draftTimer); draftTimer = null }
    storeDraftNow()
  }
  function afterSave() {
    if (!S.left.dirty && !S.right.dirty) { removeDraft(currentDraftKey()); draftBanner.value = null } else storeDraftNow()
  }
  function restoreDraft() {
    const dr = draftBanner.value?.data
    if (!dr) return
    d.pushUndo()
    if (dr.leftDirty) { S.left.text = String(dr.leftText ?? ''); S.left.dirty = true }
    if (dr.rightDirty) { S.right.text = String(dr.rightText ?? ''); S.right.dirty = true }
    draftBanner.value = null
    void d.runCompare()
    notify(L('已恢复上次未保存的草稿', 'Restored previous unsaved draft'), 'success')
  }
  function discardDraftBanner() {
    removeDraft(currentDraftKey())
    draftBanner.value = null
    notify(L('已丢弃未保存草稿', 'Discarded unsaved draft'), 'info')
  }
  onBeforeUnmount(() => {
    if (S.left.dirty || S.right.dirty) storeDraftNow()
    if (draftTimer) clearTimeout(draftTimer)
  })
  return { draftBanner, draftCheck, forgetCheck, beforeSave, afterSave, restoreDraft, discardDraftBanner }
}
