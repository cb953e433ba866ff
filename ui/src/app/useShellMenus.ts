import { ref, type Ref } from 'vue'
import * as api from '../core/api'
import { closeDesktopWindow, isDesktopHost } from '../core/host'
import { confirmDialog } from '../core/dialogs'
import type { ShellMenuStatus } from '../core/types'
import { currentLocale, pickLocaleText, translate as t } from '../i18n'
import type { AppState } from './appState'
import type { TabsApi } from './useTabs'
import { errText, type Notify } from './useToasts'

export interface MenuHandlers {
  modal: Ref<string | null>
  clipboardCompare: () => void
  zoom: (key: string) => void
}

// The file-manager menu entries, update checks, the window's own menu and the close request.
export function useShellMenus(state: AppState, notify: Notify, tabsApi: TabsApi, h: MenuHandlers) {
  const { appStore, harmony } = state
  const { tabs, activeId, closeTab, discardTabDraft } = tabsApi
  const shellStatus = ref<ShellMenuStatus | null>(null)
  const shellBusy = ref(false)
  const checkingUpdates = ref(false)
  let exitConfirmed = false

  async function toggleShellMenu() {
    if (shellBusy.value || !shellStatus.value?.supported) return
    shellBusy.value = true
    try {
      if (shellStatus.value.registered) {
        shellStatus.value = await api.unregisterShellIntegration()
        notify(t('tabShellMenuRemoved'), 'info')
      } else {
        shellStatus.value = await api.registerShellIntegration(currentLocale.value)
        notify(t('tabShellMenuEnabled'), 'success')
      }
    } catch (e) { notify(errText(e), 'error') } finally { shellBusy.value = false }
  }
  // Registered menu captions follow the interface language.
  function onLocaleSaved() {
    if (!appStore.value && shellStatus.value?.supported && shellStatus.value.registered) {
      api.registerShellIntegration(currentLocale.value).then((s) => { shellStatus.value = s }).catch(() => {})
    }
  }
  async function loadShellStatus() {
    shellStatus.value = await api.getShellIntegrationStatus().catch(() => null)
  }

  function checkUpdates() {
    notify(pickLocaleText('更新检查尚未接入', 'Update checks are not available yet'), 'info')
  }

  async function exportDiagnostics() {
    if (!isDesktopHost()) {
      notify(t('diagDesktopOnly'), 'info')
      return
    }
    try {
      const path = await api.exportDiagnostics()
      if (path) notify(t('diagSavedToast', { path }), 'success')
    } catch (e) { notify(errText(e), 'error') }
  }

  function onShellNotice(payload: unknown) {
    const text = String(payload ?? '').trim()
    if (text) notify(text, 'info')
  }
  function onMenuAction(payload: unknown) {
    const a = String(payload ?? '')
    if (['preferences', 'about', 'shortcuts'].includes(a)) h.modal.value = a
    else if (a === 'palette') h.modal.value = h.modal.value === 'palette' ? null : 'palette'
    else if (a === 'new-tab') activeId.value = 'home'
    else if (a === 'clipboard-compare') h.clipboardCompare()
    else if (a === 'close-tab') { if (activeId.value !== 'home') closeTab(activeId.value) }
    else if (a === 'zoom-in') h.zoom('=')
    else if (a === 'zoom-out') h.zoom('-')
    else if (a === 'zoom-reset') h.zoom('0')
  }
  // The shell holds the window open while the page listens; the page closes it once it may.
  async function onCloseRequested(): Promise<void> {
    const dirty = tabs.value.filter((x) => x.dirty)
    if (exitConfirmed || !dirty.length) {
      void closeDesktopWindow()
      return
    }
    const list = dirty.slice(0, 5).map((x) => `• ${x.title}`).join('\n')
    const ok = await confirmDialog(
      pickLocaleText(`当前有 ${dirty.length} 个标签页包含未保存修改：\n${list}\n\n确定退出 Paravonix 并放弃这些修改吗？`,
        `${dirty.length} open tab(s) have unsaved edits:\n${list}\n\nExit Paravonix and discard unsaved changes?`),
      { title: t('tabExitConfirmTitle'), confirmText: t('tabDiscardExit'), danger: true })
    if (!ok) return
    dirty.forEach(discardTabDraft)
    exitConfirmed = true
    void closeDesktopWindow()
  }
  let harmonyExitBusy = false
  async function onHarmonyCloseRequest() {
    if (!harmony || harmonyExitBusy) return
    harmonyExitBusy = true
    try {
      const dirty = tabs.value.filter((x) => x.dirty)
      if (dirty.length) {
        const list = dirty.slice(0, 5).map((x) => `• ${x.title || t(x.kind)}`).join('\n')
        const ok = await confirmDialog(
          pickLocaleText(`有 ${dirty.length} 个标签页包含未保存的修改：\n${list}\n\n确定退出并放弃未保存的修改吗？`,
            `${dirty.length} tab(s) have unsaved changes:\n${list}\n\nExit Paravonix and discard unsaved changes?`),
          { title: t('tabUnsavedTitle'), confirmText: t('tabDiscardExit'), danger: true })
        if (!ok) return
        dirty.forEach(discardTabDraft)
      }
      api.setHostUnsavedFlag(false)
      await api.exitHost()
    } finally {
      harmonyExitBusy = false
    }
  }
  function onBeforeUnload(e: BeforeUnloadEvent) {
    if (!isDesktopHost() && !harmony && tabs.value.some((x) => x.dirty)) {
      e.preventDefault()
      e.returnValue = ''
    }
  }

  return {
    shellStatus, shellBusy, checkingUpdates, toggleShellMenu, onLocaleSaved, loadShellStatus, checkUpdates, exportDiagnostics,
    onShellNotice, onMenuAction, onCloseRequested, onHarmonyCloseRequest, onBeforeUnload,
  }
}
