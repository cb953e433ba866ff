import { ref, type Ref } from 'vue'
import * as api from '../core/api'
import { isDesktopHost } from '../core/host'
import { confirmDialog } from '../core/dialogs'
import { parseSessionImport, IMPORT_MAX_CHARS, ImportTooLarge } from '../core/homeLogic'
import type { RecentComparison, SavedSession, SessionKind } from '../core/types'
import { pickLocaleText, translate as t } from '../i18n'
import { BUILTIN_VERSION, type AppState } from './appState'
import type { TabsApi } from './useTabs'
import { errText, type Notify } from './useToasts'

export interface SaveSessionDraft { kind: string; leftPath: string; rightPath: string; basePath?: string | null; outputPath?: string | null }

// What the home view and the palette start: saved sessions, recents, imports and exports, demos, clipboard compare.
export function useHomeActions(state: AppState, notify: Notify, tabsApi: TabsApi, modal: Ref<string | null>) {
  const { store, appInfo, harmony } = state
  const { openTab } = tabsApi
  const saveDraftRec = ref<SaveSessionDraft>({ kind: 'textCompare', leftPath: '', rightPath: '' })
  const sessionFileInput = ref<HTMLInputElement | null>(null)

  function prepareSaveSession(kind: string, left: string, right: string, base?: string | null, output?: string | null) {
    saveDraftRec.value = { kind, leftPath: left, rightPath: right, basePath: base ?? null, outputPath: output ?? null }
    modal.value = 'saveSession'
  }
  async function reloadStore() {
    store.value = await api.loadSessionStore()
  }
  function openSavedSession(s: SavedSession) {
    openTab(s.kind, s.leftPath, s.rightPath, s.name, s.basePath ?? undefined, s.outputPath ?? undefined)
  }
  function openRecent(r: RecentComparison) {
    openTab(r.kind, r.leftPath, r.rightPath, undefined, r.basePath ?? undefined)
  }
  async function toggleSessionPin(s: SavedSession) {
    try {
      await api.upsertSession({ ...s, pinned: !s.pinned })
      await reloadStore()
    } catch (e) { notify(errText(e), 'error') }
  }
  async function deleteSavedSession(id: string) {
    try {
      await api.deleteSession(id)
      await reloadStore()
      notify(t('toastSessionDeleted'), 'info')
    } catch { /* not reported */ }
  }
  async function deleteRecent(id: string) {
    try { store.value = await api.deleteRecent(id) } catch (e) { notify(errText(e), 'error') }
  }
  async function clearRecents() {
    const n = store.value.recents.length
    if (!n) return
    const ok = await confirmDialog(pickLocaleText(`确定清空全部 ${n} 条最近对比记录吗？`, `Clear all ${n} recent comparison history entries?`),
      { title: t('tabClearRecentsConfirmTitle'), confirmText: t('tabClearRecentsConfirmBtn'), danger: true })
    if (!ok) return
    try {
      store.value = await api.clearRecents()
      notify(t('tabRecentsCleared'), 'info')
    } catch (e) { notify(errText(e), 'error') }
  }
  async function confirmSaveSession(name: string, folder: string, notes: string) {
    const d = saveDraftRec.value
    try {
      await api.upsertSession({
        id: '', name, kind: d.kind as SessionKind, folder, leftPath: d.leftPath, rightPath: d.rightPath,
        basePath: d.basePath || null, outputPath: String(d.outputPath ?? '').trim() || null, pinned: false, notes,
        updatedAt: new Date().toISOString(), optionsJson: null,
      })
      await reloadStore()
      modal.value = null
      notify(`${t('toastSessionSaved')}: ${name}`, 'success')
    } catch { /* the dialog stays open */ }
  }
  async function exportSessions() {
    const sessions = store.value.sessions
    if (!sessions.length) {
      notify(t('tabNoSavedExport'), 'info')
      return
    }
    try {
      const doc = { app: 'Paravonix', version: appInfo.value?.version || BUILTIN_VERSION, exportedAt: new Date().toISOString(), sessions }
      const path = await api.saveReport(`paravonix-sessions-${Date.now()}.json`, JSON.stringify(doc, null, 2), 'Paravonix Sessions JSON', ['json'])
      if (path) notify(pickLocaleText(`已导出 ${sessions.length} 个会话至 ${path}`, `Exported ${sessions.length} session(s) to ${path}`), 'success')
    } catch (e) { notify(errText(e), 'error') }
  }
  async function importSessions() {
    try {
      if (isDesktopHost() || harmony) {
        const path = await api.pickFile(t('cmdImportSessions'), 'JSON', ['json'])
        if (!path) return
        await importSessionText((await api.readTextFile(path)).content)
      } else sessionFileInput.value?.click()
    } catch (e) {
      notify(t('tabImportFailed', { err: errText(e) }), 'error')
    }
  }
  async function onSessionFile(ev: Event) {
    const input = ev.target as HTMLInputElement
    const f = input.files?.[0]
    input.value = ''
    if (!f) return
    if (f.size > IMPORT_MAX_CHARS) {
      notify(t('tabImportTooLarge'), 'error')
      return
    }
    try { await importSessionText(await f.text()) } catch (e) { notify(t('tabImportFailed', { err: errText(e) }), 'error') }
  }
  async function importSessionText(text: string) {
    if (!text) return
    let entries
    try {
      entries = parseSessionImport(text)
    } catch (e) {
      if (e instanceof ImportTooLarge) {
        notify(t('tabImportTooLarge'), 'error')
        return
      }
      throw e
    }
    let n = 0
    for (const s of entries) {
      await api.upsertSession(s as unknown as SavedSession)
      n++
    }
    await reloadStore()
    if (n > 0) notify(pickLocaleText(`已成功导入 ${n} 个会话`, `Imported ${n} saved session(s)`), 'success')
    else notify(pickLocaleText('文件中未找到有效的会话数据', 'No valid sessions found in the JSON file'), 'info')
  }

  async function clipboardCompare() {
    let text = ''
    try { text = await api.readClipboardText() } catch { text = '' }
    openTab('textCompare', '', '', t('clipboardCompare'), undefined, undefined, {
      initialLeftText: text, initialRightText: '', initialLeftLabel: t('tabClipboardLeft'), initialRightLabel: t('tabClipboardRight'),
    })
    if (text) notify(pickLocaleText('已将剪贴板内容载入左侧，可在右侧粘贴目标文本立即对比', 'Loaded clipboard text into Left pane — paste target text on the Right to compare'), 'info')
    else if (harmony) notify(pickLocaleText('已打开剪贴板对比工作区，在左右两侧按 Ctrl+V 粘贴文本即可立即对比', 'Opened Clipboard Quick Compare — press Ctrl+V in Left & Right panes to compare instantly'), 'info')
    else notify(pickLocaleText('已打开剪贴板快速对比工作区，可直接粘贴或编辑两侧文本', 'Opened Clipboard Quick Compare scratchpad — paste or type on both sides'), 'info')
  }

  async function launchDemo(kind: string) {
    try {
      const d = await api.ensureDemoWorkspace()
      const prefix = `${t('demoBtn')}: `
      const desk = isDesktopHost()
      const label = t(kind)
      switch (kind) {
        case 'folderCompare': case 'folderSync': openTab(kind, d.folderLeft, d.folderRight, prefix + label); break
        case 'folderMerge':
          openTab(kind, desk ? d.folderLeft : 'demo://release-v1.0-hotfix', d.folderRight, prefix + label, d.folderLeft, desk ? undefined : 'demo://release-v1.1-merged')
          break
        case 'textCompare': openTab(kind, d.textLeft, d.textRight, prefix + 'service.ts'); break
        case 'textMerge': openTab(kind, d.mergeLeft, d.mergeRight, prefix + label, d.mergeBase, d.mergeOutput); break
        case 'patchApply': {
          const [a, b] = await Promise.all([api.readTextFile(d.textLeft), api.readTextFile(d.textRight)])
          const patch = await api.exportUnifiedPatch('a/service_v1.ts', 'b/service_v2.ts', a.content, b.content, 3)
          openTab(kind, d.textLeft, '', prefix + label, undefined, undefined, { initialLeftText: a.content, initialRightText: patch })
          break
        }
        case 'tableCompare': openTab(kind, d.tableLeft, d.tableRight, prefix + label); break
        case 'hexCompare': openTab(kind, d.hexLeft, d.hexRight, prefix + label); break
        case 'pictureCompare': openTab(kind, d.imageLeft, d.imageRight, prefix + label); break
        case 'gitCompare': openTab(kind, d.gitRepo, 'main...feature/v1.0.1', prefix + 'Git'); break
      }
    } catch (e) { notify(errText(e), 'error') }
  }

  async function openCompareFromPaths(left: string, right: string) {
    try {
      const kind = await api.detectSessionKind(left, right)
      openTab(kind, left, right)
    } catch (e) { notify(errText(e), 'error') }
  }

  return {
    saveDraftRec, sessionFileInput, prepareSaveSession, openSavedSession, openRecent, toggleSessionPin, deleteSavedSession,
    deleteRecent, clearRecents, confirmSaveSession, exportSessions, importSessions, onSessionFile, clipboardCompare, launchDemo,
    openCompareFromPaths,
  }
}
