import { computed, ref, watch } from 'vue'
import * as api from '../core/api'
import { setDesktopWindowTitle, isDesktopHost } from '../core/host'
import { confirmDialog } from '../core/dialogs'
import { discardDraft } from '../core/drafts'
import {
  CLOSED_STACK_LIMIT, LAST_TABS_KEY, closedRecord, homeTab, isDataUrl, lastTabsRecord, newTabId, tabTitle, type Tab,
} from '../core/tabs'
import { isSessionKind } from '../core/types'
import { currentLocale, pickLocaleText, translate as t } from '../i18n'
import type { AppState } from './appState'
import type { Notify } from './useToasts'

export interface InitialTexts { initialLeftText?: string; initialBaseText?: string; initialRightText?: string; initialLeftLabel?: string; initialRightLabel?: string }
export interface MergeConflictPayload { title: string; oursContent: string; baseContent: string; theirsContent: string; workingPath: string }

// The open tabs: opening, closing with the unsaved check, reopening, and what follows the active one.
export function useTabs(state: AppState, notify: Notify) {
  const { store, prefs, appStore, storeLoaded, harmony } = state
  const tabs = ref<Tab[]>([homeTab()])
  const activeId = ref('home')
  const closedStack: Tab[] = []
  const closedCount = ref(0)
  const activeTab = computed(() => tabs.value.find((x) => x.id === activeId.value) ?? tabs.value[0])

  function recordRecentFor(kind: string, left: string, right: string, base?: string | null) {
    // A dropped picture's path is its whole content as a data URL: not a place to return to.
    if (!left || !right || !isSessionKind(kind) || isDataUrl(left) || isDataUrl(right)) return
    api.recordRecent(kind, left, right, base ?? null).then((s) => { store.value = s }).catch(() => {})
  }

  function openTab(kind: string, left = '', right = '', title?: string, base?: string, output?: string, initial?: InitialTexts): string | null {
    if (kind === 'gitCompare' && appStore.value) return null
    const tab: Tab = {
      id: newTabId(), kind, leftPath: left, rightPath: right, basePath: base, outputPath: output,
      title: title || tabTitle(kind, left, right, initial?.initialLeftLabel ?? '', initial?.initialRightLabel ?? ''),
      refreshNonce: 0, refreshPaths: [], ...(initial ?? {}),
    }
    tabs.value.push(tab)
    activeId.value = tab.id
    recordRecentFor(kind, left, right, base)
    return tab.id
  }

  function setTabPaths(tab: Tab, left: string, right: string, base?: string, output?: string) {
    const live = tabs.value.find((x) => x.id === tab.id)
    if (!live) return
    live.leftPath = left
    live.rightPath = right
    if (base !== undefined) live.basePath = base
    if (output !== undefined) live.outputPath = output
    if (live.kind !== 'home') live.title = tabTitle(live.kind, left, right, live.initialLeftLabel ?? '', live.initialRightLabel ?? '')
    recordRecentFor(live.kind, left, right, base ?? live.basePath)
  }

  function discardTabDraft(tab: Tab) {
    discardDraft(tab.kind, tab.leftPath, tab.rightPath, tab.basePath ?? '', tab.outputPath ?? '')
  }

  async function closeTab(id: string, force = false): Promise<boolean> {
    if (id === 'home') return false
    const tab = tabs.value.find((x) => x.id === id)
    if (!tab) return false
    if (tab.dirty && !force) {
      const ok = await confirmDialog(
        pickLocaleText(`标签页「${tab.title}」有未保存的修改，确定关闭并放弃修改吗？`, `Tab "${tab.title}" has unsaved changes. Close and discard them?`),
        { title: t('tabUnsavedTitle'), confirmText: t('tabDiscardClose'), danger: true })
      if (!ok) return false
    }
    if (tab.dirty) discardTabDraft(tab)
    const idx = tabs.value.findIndex((x) => x.id === id)
    if (idx < 0) return false
    const [removed] = tabs.value.splice(idx, 1)
    closedStack.unshift(closedRecord(removed))
    if (closedStack.length > CLOSED_STACK_LIMIT) closedStack.length = CLOSED_STACK_LIMIT
    closedCount.value = closedStack.length
    if (activeId.value === id) activeId.value = tabs.value[Math.max(0, idx - 1)].id
    return true
  }

  async function closeTabs(ids: string[]) {
    const list = tabs.value.filter((x) => x.id !== 'home' && ids.includes(x.id))
    if (!list.length) return
    const dirty = list.filter((x) => x.dirty)
    if (dirty.length) {
      const items = dirty.slice(0, 5).map((x) => `• ${x.title}`).join('\n')
      const ok = await confirmDialog(
        pickLocaleText(`有 ${dirty.length} 个标签页包含未保存的修改：\n${items}\n\n确定全部关闭并放弃这些修改吗？`,
          `${dirty.length} tab(s) have unsaved changes:\n${items}\n\nClose all selected tabs and discard changes?`),
        { title: t('tabUnsavedTitle'), confirmText: t('tabDiscardClose'), danger: true })
      if (!ok) return
    }
    for (const x of list) await closeTab(x.id, true)
  }
  const closeOtherTabs = (id: string) => closeTabs(tabs.value.filter((x) => x.id !== 'home' && x.id !== id).map((x) => x.id))
  const closeTabsToRight = (id: string) => {
    const i = tabs.value.findIndex((x) => x.id === id)
    return closeTabs(tabs.value.slice(i + 1).map((x) => x.id))
  }
  const closeAllTabs = () => closeTabs(tabs.value.filter((x) => x.id !== 'home').map((x) => x.id))

  function reopenFrom(rec: Tab) {
    openTab(rec.kind, rec.leftPath, rec.rightPath, rec.title, rec.basePath, rec.outputPath, {
      initialLeftText: rec.initialLeftText, initialBaseText: rec.initialBaseText, initialRightText: rec.initialRightText,
      initialLeftLabel: rec.initialLeftLabel, initialRightLabel: rec.initialRightLabel,
    })
  }
  function reopenClosedTab() {
    const rec = closedStack.shift()
    closedCount.value = closedStack.length
    if (!rec || rec.kind === 'home') {
      notify(t('tabNoClosedReopen'), 'info')
      return
    }
    reopenFrom(rec)
  }
  function duplicateTab(id: string) {
    const tab = tabs.value.find((x) => x.id === id)
    if (tab && tab.kind !== 'home') reopenFrom(tab)
  }
  function cycleTab(back: boolean) {
    const i = tabs.value.findIndex((x) => x.id === activeId.value)
    const n = tabs.value.length
    activeId.value = tabs.value[(i + (back ? -1 : 1) + n) % n].id
  }

  function openMergeConflict(p: MergeConflictPayload) {
    const existing = tabs.value.find((x) => x.kind === 'textMerge' && x.outputPath === p.workingPath && !x.leftPath.trim() && !x.rightPath.trim())
    if (existing) {
      Object.assign(existing, { title: p.title, initialLeftText: p.oursContent, initialBaseText: p.baseContent, initialRightText: p.theirsContent, outputPath: p.workingPath })
      activeId.value = existing.id
      return
    }
    openTab('textMerge', '', '', p.title, '', p.workingPath, { initialLeftText: p.oursContent, initialBaseText: p.baseContent, initialRightText: p.theirsContent })
  }

  // The record is written only once the start has read it: the store's arrival must not overwrite it first.
  const lastTabsRead = ref(false)
  function restoreLastTabs() {
    try { readLastTabs() } finally { lastTabsRead.value = true }
  }
  function readLastTabs() {
    if (prefs.value.restoreLastTabs === false || tabs.value.length > 1) return
    try {
      const raw = localStorage.getItem(LAST_TABS_KEY)
      if (!raw) return
      const doc = JSON.parse(raw)
      const items: Array<Record<string, unknown>> = (Array.isArray(doc?.items) ? doc.items : []).slice(0, 16)
      const ids: string[] = []
      for (const it of items) {
        if (typeof it?.kind !== 'string') continue
        if (it.kind === 'gitCompare' && appStore.value) continue
        const s = (v: unknown) => (typeof v === 'string' ? v : undefined)
        const id = openTab(it.kind, s(it.leftPath) ?? '', s(it.rightPath) ?? '', s(it.title), s(it.basePath), s(it.outputPath))
        if (id) ids.push(id)
      }
      const idx = typeof doc?.activeIdx === 'number' ? doc.activeIdx : -1
      if (idx >= 0 && idx < ids.length) activeId.value = ids[idx]
      else if (ids.length) activeId.value = ids[ids.length - 1]
    } catch { /* a damaged record ends the restore */ }
  }

  // An outside change reaches the active tab only, as a new refresh counter.
  function onExternalChange(payload: unknown) {
    const p = payload as { tabId?: string; paths?: unknown } | null
    if (prefs.value.autoRefresh === false || !p || p.tabId !== activeId.value) return
    const tab = tabs.value.find((x) => x.id === p.tabId && x.kind !== 'home')
    if (!tab) return
    tab.refreshPaths = Array.isArray(p.paths) ? (p.paths as string[]) : []
    tab.refreshNonce++
  }

  const windowTitle = computed(() => {
    void currentLocale.value
    const tab = activeTab.value
    if (tab.kind === 'home' || !tab.title) return t('appWindowTitle')
    return `${tab.dirty ? '● ' : ''}${tab.title} — ${t('appName')}`
  })
  watch(windowTitle, (title) => {
    document.title = title
    if (harmony) api.setHostWindowTitle(title)
    else if (isDesktopHost()) void setDesktopWindowTitle(title)
  }, { immediate: true })
  const anyDirty = computed(() => tabs.value.some((x) => x.dirty))
  watch(anyDirty, (d) => { if (harmony) api.setHostUnsavedFlag(d) }, { immediate: true })

  const watchList = computed(() => {
    const tab = activeTab.value
    if (tab.kind === 'home' || prefs.value.autoRefresh === false) return { id: '', paths: [] as string[] }
    const raw = tab.kind === 'gitCompare' ? [tab.leftPath] : [tab.leftPath, tab.rightPath, tab.basePath ?? '']
    return { id: tab.id, paths: raw.map((p) => p.trim()).filter(Boolean) }
  })
  watch(() => JSON.stringify(watchList.value), () => api.watchActivePaths(watchList.value.id, watchList.value.paths), { immediate: true })

  watch([tabs, activeId, () => prefs.value.restoreLastTabs, lastTabsRead], () => {
    if (!storeLoaded.value || !lastTabsRead.value) return
    try {
      if (prefs.value.restoreLastTabs === false) localStorage.removeItem(LAST_TABS_KEY)
      else localStorage.setItem(LAST_TABS_KEY, JSON.stringify(lastTabsRecord(tabs.value, activeId.value)))
    } catch { /* ignored */ }
  }, { deep: true })

  return {
    tabs, activeId, activeTab, closedCount, openTab, setTabPaths, discardTabDraft, closeTab, closeTabs, closeOtherTabs,
    closeTabsToRight, closeAllTabs, reopenClosedTab, duplicateTab, cycleTab, openMergeConflict, restoreLastTabs, onExternalChange,
  }
}
export type TabsApi = ReturnType<typeof useTabs>
