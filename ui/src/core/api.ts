// The one way the interface reaches a host: desktop commands, the HarmonyOS bridge, or the in-page engine.
import { base64ToBytes, downloadBlob } from './bytes'
import { escapeHtml } from './escapeHtml'
import {
  bridgeHas, callBridge, harmonyBridge, invokeCommand, isCancelError, isDesktopHost, isHarmonyHost, listenDesktop, newId,
} from './host'
import { currentLocale, documentLanguage, pickLocaleText, translate } from '../i18n'
import type {
  AppInfoDto, AppPreferences, CliLaunchArgs, DemoPathsDto, EffectivePolicyDto, FolderFilterPreset,
  RecentComparison, SavedSession, SessionKind, SessionStoreData, ShellMenuStatus,
} from './types'

type Engine = typeof import('../engine/webEngine')
let enginePromise: Promise<Engine> | null = null
export function loadInPageEngine(): Promise<Engine> {
  if (!enginePromise) enginePromise = import('../engine/webEngine')
  return enginePromise
}

async function engineCall<T>(name: string, ...args: unknown[]): Promise<T> {
  const eng = (await loadInPageEngine()) as unknown as Record<string, unknown>
  const fn = eng[name]
  if (typeof fn === 'function') return (fn as (...a: unknown[]) => Promise<T>)(...args)
  return (eng.engineFunction as (n: string) => (...a: unknown[]) => Promise<T>)(name)(...args)
}

function refuse(text: string): never {
  throw new Error(text)
}

function nowIso(): string {
  return new Date().toISOString()
}

// ---- application, host and shell ----

export async function getAppInfo(): Promise<AppInfoDto> {
  if (isDesktopHost()) return invokeCommand('get_app_info_cmd')
  if (isHarmonyHost()) {
    let version = ''
    try { version = String(callBridge('getAppVersion') ?? '') } catch { version = '' }
    return {
      version: version || '1.5.0', platform: 'harmonyos-pc', arch: 'arm64',
      workspaceDir: pickLocaleText('本机离线工作区', 'Local Offline Workspace'), portable: false,
    }
  }
  return { version: '1.5.0', platform: 'web', arch: 'browser', workspaceDir: 'browser-storage', portable: false }
}

export async function exportDiagnostics(): Promise<string | null> {
  return isDesktopHost() ? invokeCommand('export_diagnostics_cmd') : null
}

export async function getCliLaunchArgs(): Promise<CliLaunchArgs | null> {
  return isDesktopHost() ? invokeCommand('get_cli_launch_args_cmd') : null
}

export async function drainPendingOpenCompares(): Promise<CliLaunchArgs[]> {
  return isDesktopHost() ? invokeCommand('drain_pending_open_compares_cmd') : []
}

export async function readClipboardText(): Promise<string> {
  if (isDesktopHost()) return invokeCommand('read_clipboard_text_cmd')
  if (isHarmonyHost()) {
    if (!bridgeHas('readClipboardText')) return ''
    const v = await callBridge('readClipboardText')
    return typeof v === 'string' ? v : ''
  }
  if (typeof navigator !== 'undefined' && navigator.clipboard?.readText) return navigator.clipboard.readText()
  throw new Error('Clipboard read unavailable')
}

async function browserClipboardWrite(text: string): Promise<void> {
  if (typeof navigator !== 'undefined' && navigator.clipboard?.writeText) {
    try {
      await navigator.clipboard.writeText(text)
      return
    } catch { /* fall through to the text-area copy */ }
  }
  if (typeof document !== 'undefined' && document.body) {
    const ta = document.createElement('textarea')
    ta.value = text
    ta.setAttribute('readonly', '')
    ta.style.cssText = 'position:fixed;top:0;left:0;opacity:0;pointer-events:none'
    document.body.appendChild(ta)
    ta.select()
    try { document.execCommand('copy') } finally { ta.remove() }
    return
  }
  throw new Error('Clipboard write unavailable')
}

export async function writeClipboardText(text: string): Promise<void> {
  if (isDesktopHost()) {
    await invokeCommand('write_clipboard_text_cmd', { text })
    return
  }
  if (isHarmonyHost() && bridgeHas('writeClipboardText')) {
    try {
      if ((await callBridge('writeClipboardText', text)) === true) return
    } catch { /* browser chain below */ }
  }
  await browserClipboardWrite(text)
}

function madeUpShellStatus(): ShellMenuStatus {
  return { supported: false, registered: false, platform: isHarmonyHost() ? 'harmonyos-pc' : 'web', detail: '', savedLeftPath: null }
}

export async function getShellIntegrationStatus(): Promise<ShellMenuStatus> {
  return isDesktopHost() ? invokeCommand('get_shell_integration_status_cmd') : madeUpShellStatus()
}

const SHELL_REFUSAL = 'OS context menu integration requires the desktop client'
export async function registerShellIntegration(locale: string): Promise<ShellMenuStatus> {
  return isDesktopHost() ? invokeCommand('register_shell_integration_cmd', { locale }) : refuse(SHELL_REFUSAL)
}
export async function unregisterShellIntegration(): Promise<ShellMenuStatus> {
  return isDesktopHost() ? invokeCommand('unregister_shell_integration_cmd') : refuse(SHELL_REFUSAL)
}

async function harmonyPick(method: string, title: string): Promise<string | null> {
  try {
    const r = String((await callBridge(method, title)) ?? '').trim()
    return r || null
  } catch (e) {
    if (isCancelError(e)) return null
    throw e
  }
}

// One native dialog at a time: a second click while one is up (the button may stay visible beside it) would open
// another over it. The second call answers as cancelled.
let dialogUp = false
async function oneDialog(open: () => Promise<string | null>): Promise<string | null> {
  if (dialogUp) return null
  dialogUp = true
  try {
    return await open()
  } finally {
    dialogUp = false
  }
}

export async function pickFile(title?: string, filterName?: string, extensions?: string[]): Promise<string | null> {
  if (isDesktopHost()) {
    return oneDialog(() => invokeCommand('pick_file_cmd', { title: title ?? null, filterName: filterName ?? null, extensions: extensions ?? null }))
  }
  if (isHarmonyHost()) return harmonyPick('pickFile', title ?? pickLocaleText('选择文件', 'Select File'))
  return null
}

export async function pickFolder(title?: string): Promise<string | null> {
  if (isDesktopHost()) return oneDialog(() => invokeCommand('pick_folder_cmd', { title: title ?? null }))
  if (isHarmonyHost()) return harmonyPick('pickFolder', title ?? pickLocaleText('选择文件夹', 'Select Folder'))
  return null
}

export async function saveFileDialog(title: string, defaultName: string, filterName: string, extensions: string[]): Promise<string | null> {
  if (isDesktopHost()) return oneDialog(() => invokeCommand('save_file_dialog_cmd', { title, defaultName, filterName, extensions }))
  const name = (defaultName ?? '').trim()
  if (name) return name
  const ext = (extensions?.[0] ?? '').replace(/^\./, '')
  return ext ? `paravonix.${ext}` : 'paravonix.txt'
}

export async function revealInExplorer(path: string): Promise<'opened' | 'copied'> {
  if (isDesktopHost()) {
    await invokeCommand('reveal_in_explorer_cmd', { path })
    return 'opened'
  }
  await writeClipboardText(path)
  return 'copied'
}

export function checkExternalUrl(raw: string): string {
  const invalid = () => new Error(pickLocaleText('无效的链接', 'Invalid URL'))
  const text = String(raw ?? '').trim()
  // eslint-disable-next-line no-control-regex
  if (!text || text.length > 2048 || /[\u0000-\u001f\u007f]/.test(text)) throw invalid()
  let url: URL
  try { url = new URL(text) } catch { throw invalid() }
  if (url.protocol !== 'https:' || !url.hostname) {
    throw new Error(pickLocaleText('仅允许打开 https:// 链接', 'Only https:// URLs are allowed'))
  }
  return url.href
}

export async function openExternalLink(raw: string): Promise<void> {
  const url = checkExternalUrl(raw)
  if (isDesktopHost()) {
    await invokeCommand('open_external_url_cmd', { url })
    return
  }
  if (isHarmonyHost()) {
    if ((await callBridge('openExternalUrl', url)) === false) {
      throw new Error(pickLocaleText('无法打开外部链接', 'Failed to open external URL'))
    }
    return
  }
  window.open(url, '_blank', 'noopener,noreferrer')
}

export async function watchActivePaths(tabId: string, paths: string[]): Promise<void> {
  if (!isDesktopHost()) return
  try { await invokeCommand('watch_active_paths_cmd', { tabId, paths }) } catch { /* watching is best effort */ }
}

export async function detectSessionKind(leftPath: string, rightPath: string, basePath?: string | null): Promise<SessionKind> {
  if (isDesktopHost()) return invokeCommand('detect_session_kind_cmd', { leftPath, rightPath, basePath: basePath ?? null })
  return engineCall('detectSessionKindWeb', leftPath, rightPath, basePath ?? null)
}

export async function ensureDemoWorkspace(): Promise<DemoPathsDto> {
  return isDesktopHost() ? invokeCommand('ensure_demo_workspace_cmd') : engineCall('getWebDemoPaths')
}

export function inactivePolicy(): EffectivePolicyDto {
  return {
    active: false, sourcePath: null, organizationName: null, disableUpdateChecks: false, disablePermanentDelete: false,
    enableAuditLog: false, auditLogPath: null, maxTextFileMb: null, updateEndpointUrl: null, lockedFields: [],
  }
}

export async function getEnterprisePolicy(): Promise<EffectivePolicyDto> {
  return isDesktopHost() ? invokeCommand('get_enterprise_policy_cmd') : inactivePolicy()
}

export interface AuditVerifyReport { ok: boolean; totalEntries: number; brokenAtSeq?: number | null; [k: string]: unknown }
export async function verifyAuditLog(): Promise<AuditVerifyReport | null> {
  return isDesktopHost() ? invokeCommand('verify_audit_log_cmd') : null
}

export interface ImportSummary { importedSessions: number; importedPresets: number; sourceFormat: string; warnings: string[]; store: SessionStoreData }
export async function importExternalConfig(filePath: string): Promise<ImportSummary> {
  return isDesktopHost()
    ? invokeCommand('import_external_config_cmd', { filePath })
    : refuse('Beyond Compare / WinMerge import requires the Desktop client')
}

export interface IdeIntegrationSnippetDto { toolName: string; diffCommand: string; mergeCommand: string; [k: string]: unknown }
export async function getIdeIntegrationSnippets(): Promise<IdeIntegrationSnippetDto[]> {
  return isDesktopHost() ? invokeCommand('get_ide_integration_snippets_cmd') : []
}

export async function listPathCompletions(prefix: string): Promise<string[]> {
  const p = String(prefix ?? '').trim()
  if (!p || p.startsWith('remote://') || p.startsWith('git:') || !isDesktopHost()) return []
  try {
    const r = await invokeCommand<string[]>('list_path_completions_cmd', { prefix })
    return Array.isArray(r) ? r : []
  } catch {
    return []
  }
}

export async function configureGitExternalTool(exePath?: string | null): Promise<unknown> {
  return isDesktopHost()
    ? invokeCommand('configure_git_external_tool_cmd', { exePath: exePath ?? null })
    : engineCall('configureGitExternalToolWeb', exePath ?? null)
}

// ---- session store ----

async function webStore<T>(change: (s: SessionStoreData) => T): Promise<T> {
  const eng = await loadInPageEngine()
  const store = await eng.loadStoreWeb()
  const result = change(store)
  await eng.saveStoreWeb(store)
  return result
}

export async function loadSessionStore(): Promise<SessionStoreData> {
  if (isDesktopHost()) return invokeCommand('load_session_store_cmd')
  return (await loadInPageEngine()).loadStoreWeb()
}

export async function upsertSession(session: SavedSession): Promise<SavedSession> {
  if (isDesktopHost()) return invokeCommand('upsert_session_cmd', { session })
  return webStore((s) => {
    const saved = { ...session, id: session.id || newId(), updatedAt: nowIso() }
    const i = s.sessions.findIndex((x) => x.id === saved.id)
    if (i >= 0) s.sessions[i] = saved
    else s.sessions.unshift(saved)
    return saved
  })
}

export async function deleteSession(id: string): Promise<boolean> {
  if (isDesktopHost()) return invokeCommand('delete_session_cmd', { id })
  return webStore((s) => {
    const before = s.sessions.length
    s.sessions = s.sessions.filter((x) => x.id !== id)
    return s.sessions.length !== before
  })
}

export async function recordRecent(kind: SessionKind, leftPath: string, rightPath: string, basePath?: string | null): Promise<SessionStoreData> {
  if (isDesktopHost()) return invokeCommand('record_recent_cmd', { kind, leftPath, rightPath, basePath: basePath ?? null })
  return webStore((s) => {
    s.recents = s.recents.filter((r) => !(r.kind === kind && r.leftPath === leftPath && r.rightPath === rightPath))
    const rec: RecentComparison = { id: newId(), kind, leftPath, rightPath, basePath: basePath || null, openedAt: nowIso() }
    s.recents.unshift(rec)
    s.recents = s.recents.slice(0, 40)
    return s
  })
}

export async function deleteRecent(id: string): Promise<SessionStoreData> {
  if (isDesktopHost()) return invokeCommand('delete_recent_cmd', { id })
  return webStore((s) => {
    s.recents = s.recents.filter((r) => r.id !== id)
    return s
  })
}

export async function clearRecents(): Promise<SessionStoreData> {
  if (isDesktopHost()) return invokeCommand('clear_recents_cmd')
  return webStore((s) => {
    s.recents = []
    return s
  })
}

export async function savePreferencesCmd(preferences: AppPreferences): Promise<AppPreferences> {
  if (isDesktopHost()) return invokeCommand('save_preferences_cmd', { preferences })
  return webStore((s) => {
    s.preferences = preferences
    return preferences
  })
}

export async function upsertFilterPreset(preset: FolderFilterPreset): Promise<FolderFilterPreset[]> {
  if (isDesktopHost()) return invokeCommand('upsert_filter_preset_cmd', { preset })
  const name = String(preset.name ?? '').trim()
  if (!name) throw new Error(pickLocaleText('预设名称不能为空', 'Preset name cannot be empty'))
  const clean = (l: unknown) => (Array.isArray(l) ? l.map((m) => String(m).trim()).filter(Boolean) : [])
  return webStore((s) => {
    const p = { ...preset, name, includeMasks: clean(preset.includeMasks), excludeMasks: clean(preset.excludeMasks), updatedAt: nowIso() }
    const i = s.folderFilterPresets.findIndex((x) => String(x.name).trim().toLowerCase() === name.toLowerCase())
    if (i >= 0) s.folderFilterPresets[i] = p
    else s.folderFilterPresets.push(p)
    s.folderFilterPresets.sort((a, b) => a.name.toLowerCase().localeCompare(b.name.toLowerCase()))
    return s.folderFilterPresets
  })
}

export async function deleteFilterPreset(name: string): Promise<FolderFilterPreset[]> {
  if (isDesktopHost()) return invokeCommand('delete_filter_preset_cmd', { name })
  const n = String(name ?? '').trim().toLowerCase()
  return webStore((s) => {
    s.folderFilterPresets = s.folderFilterPresets.filter((x) => String(x.name).trim().toLowerCase() !== n)
    return s.folderFilterPresets
  })
}

// ---- files, text, diff and merge ----

export async function readTextFile(path: string, encodingOverride?: string | null, pdfPassword?: string | null): Promise<{ content: string; [k: string]: unknown }> {
  if (isDesktopHost()) {
    return invokeCommand('read_text_file_cmd', { path, encodingOverride: encodingOverride ?? null, pdfPassword: pdfPassword ?? null })
  }
  return engineCall('readTextFileWeb', path, encodingOverride ?? null)
}

// `keep.keepBytesOf`: the file whose unchanged lines keep their bytes (the target itself when absent);
// `keep.allowInvalidBytes`: the user agreed to replace bytes that show as U+FFFD in a changed line.
// `keep.lineRuns`: where each line of the content comes from, in triples (file: 0 the kept file, 1 `otherBytesOf`,
// -1 typed, -2 not known; first line; count), so no line has to be looked for.
// `keep.patchPath` (with `patchFileIndex`, `patchOptions`): the content is that patch's result on the kept file.
export interface SaveKeep {
  keepBytesOf?: string; allowInvalidBytes?: boolean; lineRuns?: number[]; otherBytesOf?: string
  patchPath?: string; patchFileIndex?: number; patchOptions?: Record<string, unknown>
}
export async function saveTextFile(path: string, content: string, encoding: string, lineEnding: string, withBom: boolean, keep: SaveKeep = {}): Promise<unknown> {
  if (isDesktopHost()) {
    const extra: Record<string, unknown> = {}
    if (keep.keepBytesOf) extra.keepBytesOf = keep.keepBytesOf
    if (keep.allowInvalidBytes) extra.allowInvalidBytes = true
    if (keep.lineRuns) extra.lineRuns = keep.lineRuns
    if (keep.otherBytesOf) extra.otherBytesOf = keep.otherBytesOf
    if (keep.patchPath) Object.assign(extra, { patchPath: keep.patchPath, patchFileIndex: keep.patchFileIndex ?? 0, patchOptions: keep.patchOptions ?? null })
    return invokeCommand('save_text_file_cmd', { path, content, encoding, lineEnding, withBom, ...extra })
  }
  return engineCall('saveTextFileWeb', path, content, encoding, lineEnding, withBom)
}

export async function diffTexts(left: string, right: string, options: unknown): Promise<unknown> {
  if (isDesktopHost()) return invokeCommand('diff_texts_cmd', { left, right, options })
  return engineCall('diffTextsWeb', left, right, options)
}

export async function mergeThreeWay(left: string, base: string, right: string): Promise<unknown> {
  if (isDesktopHost()) return invokeCommand('merge_three_way_cmd', { left, base, right })
  return engineCall('mergeThreeWayWeb', left, base, right)
}

/** The patch model; `inPage` (the default on hosts without the native side) parses in the page. */
export async function parseUnifiedPatch(patchText: string, inPage = !isDesktopHost()): Promise<unknown> {
  if (!inPage) return invokeCommand('parse_unified_patch_cmd', { patchText })
  return engineCall('parseUnifiedPatchWeb', patchText)
}

export interface PatchApplyArgs { fuzz: number; maxOffset: number | null; ignoreWhitespace: boolean; reverse: boolean }
export async function applyUnifiedPatch(original: string, patchText: string, fileIndex: number, options: PatchApplyArgs,
  inPage = !isDesktopHost()): Promise<unknown> {
  if (!inPage) return invokeCommand('apply_unified_patch_cmd', { original, patchText, fileIndex, options })
  return engineCall('applyUnifiedPatchWeb', original, patchText, fileIndex, options)
}

/** Writes the patch to `path` natively; a side given as `leftFile`/`rightFile` (unedited) keeps its file's bytes. */
export async function saveUnifiedPatch(path: string, leftLabel: string, rightLabel: string, left: string, right: string, contextRadius: number,
  options: unknown, leftFile: string | null, rightFile: string | null): Promise<string> {
  return invokeCommand('save_unified_patch_cmd', { path, leftLabel, rightLabel, left, right, contextRadius, options: options ?? null, leftFile, rightFile })
}

/** With `options` (the comparison's own) the patch is written from the same line diff the view shows. */
export async function exportUnifiedPatch(leftLabel: string, rightLabel: string, left: string, right: string, contextRadius = 3, options?: unknown): Promise<string> {
  if (isDesktopHost()) return invokeCommand('export_unified_patch_cmd', options === undefined ? { leftLabel, rightLabel, left, right, contextRadius } : { leftLabel, rightLabel, left, right, contextRadius, options })
  return engineCall('exportUnifiedPatchWeb', leftLabel, rightLabel, left, right, contextRadius)
}

export async function exportTextDiffHtml(title: string, leftLabel: string, rightLabel: string, left: string, right: string, options: unknown): Promise<string> {
  if (isDesktopHost()) {
    return invokeCommand('export_text_diff_html_cmd', { title, leftLabel, rightLabel, left, right, options, locale: currentLocale.value })
  }
  const result = await engineCall('diffTextsWeb', left, right, options)
  return engineCall('exportTextHtmlWeb', title, leftLabel, rightLabel, result)
}

const LARGE_REFUSAL = '大文件流式分段对比需要桌面端运行环境 / Streaming large-file chunk compare requires Desktop'
export async function readLargeTextWindow(leftPath: string, rightPath: string, windowIndex: number, linesPerWindow = 2000): Promise<unknown> {
  if (!isDesktopHost()) refuse(LARGE_REFUSAL)
  return invokeCommand('read_large_text_window_cmd', { leftPath, rightPath, windowIndex, linesPerWindow, leftEncoding: null, rightEncoding: null })
}

export async function findNextLargeTextDiffWindow(leftPath: string, rightPath: string, fromWindow: number, linesPerWindow = 2000): Promise<unknown> {
  if (!isDesktopHost()) return null
  return invokeCommand('find_next_large_text_diff_window_cmd', { leftPath, rightPath, fromWindow, linesPerWindow })
}

export async function writeReportFile(path: string, content: string): Promise<string> {
  return invokeCommand('write_report_file_cmd', { path, content })
}

function reportDialogTitle(exts: string[]): string {
  const e = exts.map((x) => x.toLowerCase().replace(/^\./, ''))
  if (e.includes('patch') || e.includes('diff')) return pickLocaleText('导出补丁', 'Export Patch')
  if (e.includes('html') || e.includes('htm')) return pickLocaleText('导出 HTML 报告', 'Export HTML Report')
  if (e.includes('csv')) return pickLocaleText('导出 CSV 报告', 'Export CSV Report')
  return pickLocaleText('导出对比报告', 'Export Report')
}

export async function saveReport(defaultName: string, content: string, filterName = 'HTML Report', extensions: string[] = ['html']): Promise<string | null> {
  if (isDesktopHost()) {
    const path = await saveFileDialog(reportDialogTitle(extensions), defaultName, filterName, extensions)
    if (!path) return null
    return writeReportFile(path, content)
  }
  const e = extensions.map((x) => x.toLowerCase())
  const mime = e.includes('csv') ? 'text/csv'
    : e.includes('json') ? 'application/json'
      : e.some((x) => ['patch', 'diff', 'txt'].includes(x)) ? 'text/plain' : 'text/html'
  return (await loadInPageEngine()).downloadOrSaveReportWeb(defaultName, content, mime)
}

export async function saveImageDataUrl(defaultName: string, dataUrl: string): Promise<string | null> {
  const comma = dataUrl.indexOf(',')
  if (comma < 0) throw new Error(pickLocaleText('无效的图像数据', 'Invalid image data URL'))
  const head = dataUrl.slice(0, comma)
  const b64 = dataUrl.slice(comma + 1)
  const m = /^data:([^;]+);base64$/i.exec(head)
  const type = m ? m[1] : 'application/octet-stream'
  if (isDesktopHost()) {
    const path = await saveFileDialog(pickLocaleText('导出图片', 'Export Image'), defaultName, 'PNG Image', ['png'])
    if (!path) return null
    return invokeCommand('write_binary_file_cmd', { path, base64Content: b64 })
  }
  if (isHarmonyHost()) {
    try {
      const r = String((await callBridge('saveFile', defaultName, b64, type)) ?? '').trim()
      return r || null
    } catch (e) {
      if (isCancelError(e)) return null
      throw e
    }
  }
  downloadBlob(new Blob([base64ToBytes(b64)], { type }), defaultName)
  return defaultName
}

/** Whether the native side deleted for good (a remote item always) or moved to the Trash; null in the page. */
export async function deletePath(target: string, permanent?: boolean | null): Promise<{ permanent: boolean } | null> {
  if (isDesktopHost()) {
    const r = await invokeCommand('delete_path_cmd', { target, permanent: permanent ?? null })
    return r && typeof r === 'object' && typeof (r as { permanent?: unknown }).permanent === 'boolean' ? { permanent: (r as { permanent: boolean }).permanent } : null
  }
  await engineCall('deletePathWeb', target)
  return null
}

export async function findDuplicateFiles(root: string): Promise<Array<{ sha256: string; size: number; paths: string[] }>> {
  if (isDesktopHost()) return invokeCommand('find_duplicate_files_cmd', { root })
  return engineCall('findDuplicateFilesWeb', root)
}

// ---- paths, folders, tables, hex, pictures, Git ----

/** Desktop command, else the in-page engine function of the same role. */
function desk<T>(cmd: string, args: Record<string, unknown>, engine: string, ...engineArgs: unknown[]): Promise<T> {
  return isDesktopHost() ? invokeCommand<T>(cmd, args) : engineCall<T>(engine, ...engineArgs)
}

export const writeBinaryFile = (path: string, base64Content: string) => invokeCommand<string>('write_binary_file_cmd', { path, base64Content })
export const copyPath = (src: string, dst: string) => desk('copy_path_cmd', { src, dst }, 'copyPathWeb', src, dst)
export async function touchPath(target: string, timestampMs?: number | null): Promise<void> {
  await desk('touch_path_cmd', { target, timestampMs: timestampMs ?? null }, 'touchPathWeb', target, timestampMs ?? null)
}
export const renamePath = (src: string, newName: string) => desk('rename_path_cmd', { src, newName }, 'renamePathWeb', src, newName)
export const createDirPath = (parent: string, dirName: string) => desk('create_dir_path_cmd', { parent, dirName }, 'createDirPathWeb', parent, dirName)

// The in-page engine reports progress and stops on the signal. The native command reports progress only for a
// remote root, by event; it does not stop.
export interface RunOptions {
  signal?: AbortSignal
  onScanProgress?: (count: number, root: string, treesListed: number) => void
  onProgress?: (done: number, total: number, relPath: string) => void
}
export const FOLDER_COMPARE_PROGRESS_EVENT = 'paravonix://folder-compare-progress'
interface FolderCompareProgress {
  leftRoot?: unknown; rightRoot?: unknown; phase?: unknown; found?: unknown; done?: unknown; total?: unknown; current?: unknown
}
export async function compareFolders(leftRoot: string, rightRoot: string, options: unknown, run?: RunOptions): Promise<unknown> {
  const remote = [leftRoot, rightRoot].some((p) => p.trim().startsWith('remote://'))
  if (!isDesktopHost() || !remote || !(run?.onScanProgress || run?.onProgress)) {
    return desk('compare_folders_cmd', { leftRoot, rightRoot, options }, 'compareFoldersWeb', leftRoot, rightRoot, options, run)
  }
  let off: (() => void) | null = null
  try {
    off = await listenDesktop(FOLDER_COMPARE_PROGRESS_EVENT, (raw) => {
      const p = (raw ?? {}) as FolderCompareProgress
      // Another tab's compare of other roots has its own events.
      if (p.leftRoot !== leftRoot || p.rightRoot !== rightRoot) return
      const num = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v) && v >= 0
      if (p.phase === 'scan' && num(p.found)) run.onScanProgress?.(p.found, leftRoot, 0)
      else if (p.phase === 'compare' && num(p.done) && num(p.total)) {
        run.onProgress?.(p.done, p.total, typeof p.current === 'string' ? p.current : '')
      }
    })
  } catch {
    off = null // without events the compare still runs, with the view's own waiting state
  }
  try {
    return await invokeCommand('compare_folders_cmd', { leftRoot, rightRoot, options })
  } finally {
    off?.()
  }
}
export const compareFoldersThreeWay = (leftRoot: string, baseRoot: string, rightRoot: string, options: unknown) =>
  desk('compare_folders_three_way_cmd', { leftRoot, baseRoot, rightRoot, options }, 'compareFoldersThreeWayWeb', leftRoot, baseRoot, rightRoot, options)
export const planFolderSync = (leftRoot: string, rightRoot: string, preset: string, options: unknown) =>
  desk('plan_folder_sync_cmd', { leftRoot, rightRoot, preset, options }, 'planFolderSyncWeb', leftRoot, rightRoot, preset, options)
// The native side deletes for good only when the preference agrees; null leaves it to the preference.
export const executeFolderSync = (leftRoot: string, rightRoot: string, items: unknown, permanentDelete: boolean | null = null) =>
  desk('execute_folder_sync_cmd', { leftRoot, rightRoot, items, permanentDelete }, 'executeFolderSyncWeb', leftRoot, rightRoot, items)
export const executeFolderMerge = (plan: unknown, outputDir: string) =>
  desk('execute_folder_merge_cmd', { plan, outputDir }, 'executeFolderMergeWeb', plan, outputDir)
export const exportFolderDiffCsv = (result: unknown) => desk<string>('export_folder_diff_csv_cmd', { result }, 'exportFolderDiffCsvWeb', result)

interface FolderEntryLike { name?: string; relPath?: string; isDir?: boolean; depth?: number; status?: string; left?: { size?: number } | null; right?: { size?: number } | null; children?: FolderEntryLike[] }
const folderStatus: Record<string, [string, string]> = {
  same: ['相同', 'Same'], diff: ['差异', 'Diff'], leftNewer: ['左侧较新', 'Left Newer'], rightNewer: ['右侧较新', 'Right Newer'],
  leftOrphan: ['仅左侧', 'Left Only'], rightOrphan: ['仅右侧', 'Right Only'], renamed: ['重命名', 'Renamed'], error: ['错误', 'Error'],
}
const esc = (t: unknown): string => escapeHtml(String(t ?? ''))
function flattenEntries(list: FolderEntryLike[] | undefined, depth: number, out: Array<FolderEntryLike & { depth: number }>) {
  for (const e of list ?? []) {
    out.push({ ...e, depth: typeof e.depth === 'number' ? e.depth : depth })
    if (Array.isArray(e.children)) flattenEntries(e.children, depth + 1, out)
  }
}
/** The folder report made in the page for hosts without the native exporter. */
export function folderReportHtml(title: string, result: { entries?: FolderEntryLike[]; root?: FolderEntryLike[] } | null): string {
  const rows: Array<FolderEntryLike & { depth: number }> = []
  flattenEntries(result?.entries ?? result?.root ?? [], 0, rows)
  const label = (st: string | undefined) => {
    const pair = st ? folderStatus[st] : undefined
    return pair ? pickLocaleText(pair[0], pair[1]) : String(st ?? '')
  }
  const body = rows.map((e) => `<tr><td style="padding-left:${e.depth * 18 + 8}px">${e.isDir ? '📁' : '📄'} ${esc(e.name ?? e.relPath)}</td>` +
    `<td>${e.left ? esc(e.left.size ?? '') : ''}</td><td>${esc(label(e.status))}</td><td>${e.right ? esc(e.right.size ?? '') : ''}</td></tr>`).join('\n')
  const dir = currentLocale.value === 'ar-SA' ? 'rtl' : 'ltr'
  return `<!doctype html><html lang="${documentLanguage()}" dir="${dir}"><head><meta charset="utf-8"><title>${esc(title)}</title><style>` +
    'body{background:#f7f9fc;color:#1e2430;font-family:sans-serif;margin:0}h2{padding:14px 16px;margin:0;background:#eef2f7;border-bottom:1px solid #dfe4ee}' +
    'table{width:100%;border-collapse:collapse;background:#fff}th,td{padding:6px 10px;border-bottom:1px solid #e5e9f0;text-align:left;font-size:13px}th{background:#f1f5f9}' +
    '@media (prefers-color-scheme: dark){body{background:#1e1f22;color:#dfe1e5}h2{background:#2b2d30;border-color:#323438}table{background:#1e1f22}th{background:#26282e}th,td{border-color:#323438}}' +
    `</style></head><body><h2>${esc(title)}</h2><table><thead><tr><th>${esc(translate('reportColName'))}</th><th>${esc(translate('reportColLeftSize'))}</th>` +
    `<th>${esc(translate('reportColStatus'))}</th><th>${esc(translate('reportColRightSize'))}</th></tr></thead><tbody>\n${body}\n</tbody></table></body></html>`
}
export async function exportFolderDiffHtml(title: string, result: unknown): Promise<string> {
  if (isDesktopHost()) return invokeCommand('export_folder_diff_html_cmd', { title, result, locale: currentLocale.value })
  return folderReportHtml(title, result as Parameters<typeof folderReportHtml>[1])
}

const CRC_TABLE = (() => {
  const t = new Uint32Array(256)
  for (let n = 0; n < 256; n++) {
    let c = n
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1
    t[n] = c >>> 0
  }
  return t
})()
export function crc32Hex(bytes: Uint8Array): string {
  let c = 0xffffffff
  for (let i = 0; i < bytes.length; i++) c = CRC_TABLE[(c ^ bytes[i]) & 0xff] ^ (c >>> 8)
  return ((c ^ 0xffffffff) >>> 0).toString(16).toUpperCase().padStart(8, '0')
}
async function sha256Hex(bytes: Uint8Array): Promise<string> {
  const subtle = typeof crypto !== 'undefined' ? crypto.subtle : undefined
  if (!subtle) return ''
  const d = new Uint8Array(await subtle.digest('SHA-256', bytes as unknown as ArrayBuffer))
  return Array.from(d, (x) => x.toString(16).padStart(2, '0')).join('')
}
export interface FileChecksums { size: number; crc32: string; sha256: string }
export async function checksumsOf(bytes: Uint8Array): Promise<FileChecksums> {
  return { size: bytes.length, crc32: crc32Hex(bytes), sha256: await sha256Hex(bytes) }
}
export async function computeFileChecksums(leftPath: string, rightPath: string): Promise<{ left: FileChecksums; right: FileChecksums; identical: boolean }> {
  if (isDesktopHost()) return invokeCommand('compute_file_checksums_cmd', { leftPath, rightPath })
  const [a, b] = await Promise.all([engineCall<Uint8Array>('readRawBytesWeb', leftPath), engineCall<Uint8Array>('readRawBytesWeb', rightPath)])
  const [left, right] = await Promise.all([checksumsOf(a), checksumsOf(b)])
  return { left, right, identical: left.size === right.size && left.crc32 === right.crc32 && left.sha256 === right.sha256 }
}

interface SnapshotEntry { relPath: string; isDir: boolean; left?: { size: number; modifiedMs: number; crc32?: string | null } | null; right?: { size: number; modifiedMs: number; crc32?: string | null } | null }
export async function saveFolderSnapshot(rootPath: string, includeHashes: boolean, options: unknown, result: { entries?: SnapshotEntry[] } | null, side: 'left' | 'right' = 'left'): Promise<{ path: string; count: number } | null> {
  const defaultName = `paravonix-snapshot-${new Date().toISOString().slice(0, 10)}.pvsnap`
  if (isDesktopHost()) {
    const outPath = await saveFileDialog(pickLocaleText('保存目录快照 (.pvsnap)', 'Save Folder Snapshot (.pvsnap)'), defaultName, 'Paravonix Snapshot', ['pvsnap'])
    if (!outPath) return null
    const count = await invokeCommand<number>('save_folder_snapshot_cmd', { rootPath, outPath, includeHashes, options })
    return { path: outPath, count }
  }
  if (!result) return null
  const entries = (result.entries ?? []).flatMap((e) => {
    const m = e[side]
    if (!m) return []
    return [{ relPath: e.relPath, isDir: e.isDir, size: m.size, modifiedMs: m.modifiedMs, ...(m.crc32 ? { crc32: m.crc32 } : {}) }]
  })
  const doc = { format: 'paravonix-folder-snapshot', version: 1, rootLabel: rootPath, createdAt: nowIso(), includeHashes: false, entries }
  const path = await saveReport(defaultName, JSON.stringify(doc, null, 2), 'Paravonix Snapshot', ['pvsnap'])
  return path ? { path, count: entries.length } : null
}

export const findDuplicates = findDuplicateFiles

export async function compareTableFiles(leftPath: string, rightPath: string, options: unknown): Promise<unknown> {
  if (isDesktopHost()) return invokeCommand('compare_table_files_cmd', { leftPath, rightPath, options })
  if ([leftPath, rightPath].some((p) => /\.(xls|xlsb|ods)$/i.test(String(p ?? '').trim()))) {
    throw new Error(pickLocaleText('当前离线工作台直接支持 .xlsx / CSV / TSV / JSON 表格对比；旧版二进制 .xls/.ods 请先另存为 .xlsx 或 CSV 后载入',
      '.xlsx, CSV, TSV, and JSON files are supported directly here; please save legacy .xls/.ods files as .xlsx or CSV first.'))
  }
  return engineCall('compareTableFilesWeb', leftPath, rightPath, options)
}
// `allowInvalidBytes`: the user agreed that a new value's U+FFFD replaces bytes that were not valid in the file.
export const saveTableCellEdits = (path: string, delimiter: string | null, hasHeader: boolean, edits: unknown, allowInvalidBytes = false) =>
  desk('save_table_cell_edits_cmd', { path, delimiter, hasHeader, edits, ...(allowInvalidBytes ? { allowInvalidBytes } : {}) }, 'saveTableCellEditsWeb', path, delimiter, hasHeader, edits)
export const exportTableDiffHtml = (result: unknown, leftLabel: string, rightLabel: string, onlyDiffs = false) =>
  desk<string>('export_table_diff_html_cmd', { result, leftLabel, rightLabel, onlyDiffs, locale: currentLocale.value }, 'exportTableDiffHtmlWeb', result, leftLabel, rightLabel, onlyDiffs)
export const scanHexDiff = (leftPath: string, rightPath: string) => desk('scan_hex_diff_cmd', { leftPath, rightPath }, 'scanHexDiffWeb', leftPath, rightPath)
export const readHexPage = (leftPath: string, rightPath: string, offset: number, pageSize: number) =>
  desk('read_hex_page_cmd', { leftPath, rightPath, offset, pageSize }, 'readHexPageWeb', leftPath, rightPath, offset, pageSize)
// The native side takes the pattern as a list of byte values; an empty list is never sent.
export async function findHexPattern(path: string, pattern: ArrayLike<number>, startOffset: number): Promise<number | null> {
  if (!pattern || pattern.length === 0) return null
  // A typed array would travel as an object of indices, so it goes as a plain list.
  const bytes = Array.from(pattern)
  return desk('find_hex_pattern_cmd', { path, pattern: bytes, startOffset }, 'findHexPatternWeb', path, bytes, startOffset)
}
export const patchHexFile = (path: string, patches: unknown) => desk('patch_hex_file_cmd', { path, patches }, 'patchHexFileWeb', path, patches)
export const compareImages = (leftPath: string, rightPath: string, tolerance: number, ignoreAlpha: boolean) =>
  desk('compare_images_cmd', { leftPath, rightPath, tolerance, ignoreAlpha }, 'compareImagesWeb', leftPath, rightPath, tolerance, ignoreAlpha)

export const compareGitRefs = (repoRoot: string, leftRef: string, rightRef: string) =>
  desk('compare_git_refs_cmd', { repoRoot, leftRef, rightRef }, 'compareGitRefsWeb', repoRoot, leftRef, rightRef)
export const compareGitCommit = (repoRoot: string, commitHash: string) =>
  desk('compare_git_commit_cmd', { repoRoot, commitHash }, 'compareGitCommitWeb', repoRoot, commitHash)
export const readGitFileContent = (repoRoot: string, gitRef: string, relPath: string) =>
  desk('read_git_file_content_cmd', { repoRoot, gitRef, relPath }, 'readGitFileContentWeb', repoRoot, gitRef, relPath)
export const getGitFileHistory = (repoRoot: string, relPath: string, maxCount = 30) =>
  desk('get_git_file_history_cmd', { repoRoot, relPath, maxCount }, 'getGitFileHistoryWeb', repoRoot, relPath, maxCount)
export const getGitFileBlame = (repoRoot: string, gitRef: string, relPath: string) =>
  desk('get_git_file_blame_cmd', { repoRoot, gitRef, relPath }, 'getGitFileBlameWeb', repoRoot, gitRef, relPath)
export const readGitConflictStages = (repoRoot: string, relPath: string) =>
  desk('read_git_conflict_stages_cmd', { repoRoot, relPath }, 'readGitConflictStagesWeb', repoRoot, relPath)
export async function checkoutGitFile(repoRoot: string, sourceRef: string, relPath: string): Promise<void> {
  await desk('checkout_git_file_cmd', { repoRoot, sourceRef, relPath }, 'checkoutGitFileWeb', repoRoot, sourceRef, relPath)
}
export const exportGitDiffPatch = (repoRoot: string, leftRef: string, rightRef: string) =>
  desk<string>('export_git_diff_patch_cmd', { repoRoot, leftRef, rightRef }, 'exportGitDiffPatchWeb', repoRoot, leftRef, rightRef)
export const exportGitDiffHtml = (repoRoot: string, result: unknown) =>
  desk<string>('export_git_diff_html_cmd', { repoRoot, result, locale: currentLocale.value }, 'exportGitDiffHtmlWeb', repoRoot, result)
export const compareGitRefsMergeBase = (repoRoot: string, leftRef: string, rightRef: string) =>
  desk('compare_git_refs_merge_base_cmd', { repoRoot, leftRef, rightRef }, 'compareGitRefsMergeBaseWeb', repoRoot, leftRef, rightRef)
export const getGitStatusEntries = (repoRoot: string) => desk('get_git_status_entries_cmd', { repoRoot }, 'getGitStatusEntriesWeb', repoRoot)
export const stageGitFile = (repoRoot: string, relPath: string) => desk('stage_git_file_cmd', { repoRoot, relPath }, 'stageGitFileWeb', repoRoot, relPath)
export const unstageGitFile = (repoRoot: string, relPath: string) => desk('unstage_git_file_cmd', { repoRoot, relPath }, 'unstageGitFileWeb', repoRoot, relPath)
export const searchGitCommits = (repoRoot: string, query: string, allRefs: boolean, maxCount = 80) =>
  desk('search_git_commits_cmd', { repoRoot, query, allRefs, maxCount }, 'searchGitCommitsWeb', repoRoot, query, allRefs, maxCount)
export const compareImageMetadata = (leftPath: string, rightPath: string) =>
  desk('compare_image_metadata_cmd', { leftPath, rightPath }, 'compareImageMetadataWeb', leftPath, rightPath)

// ---- remote profiles, account, feedback ----
// Remote profiles treat the HarmonyOS host like a plain browser even when the desktop test passes.
const remoteDesktop = () => isDesktopHost() && !isHarmonyHost()
const REMOTE_REFUSAL = '远程对比仅在桌面端提供 / Remote compare is available on Desktop only'
export async function listRemoteProfiles(): Promise<unknown[]> {
  return remoteDesktop() ? invokeCommand('list_remote_profiles_cmd') : []
}
export async function saveRemoteProfile(profile: unknown, secret?: string | null): Promise<unknown> {
  return remoteDesktop() ? invokeCommand('save_remote_profile_cmd', { profile, secret: secret || null }) : refuse(REMOTE_REFUSAL)
}
export async function testRemoteProfile(profile: unknown, secret?: string | null): Promise<unknown> {
  return remoteDesktop() ? invokeCommand('test_remote_profile_cmd', { profile, secret: secret || null }) : refuse(REMOTE_REFUSAL)
}
export async function deleteRemoteProfile(id: string): Promise<boolean> {
  return remoteDesktop() ? invokeCommand('delete_remote_profile_cmd', { id }) : false
}

export interface AccountPublicView { loggedIn: boolean; sub: string; name: string; email: string; role: string; storageMode: string }
export async function getAccount(): Promise<AccountPublicView> {
  if (isDesktopHost()) return invokeCommand('get_kivo_account_cmd')
  return { loggedIn: false, sub: '', name: '', email: '', role: '', storageMode: 'none' }
}
export async function loginAccount(account: string, password: string): Promise<AccountPublicView> {
  return isDesktopHost() ? invokeCommand('login_kivo_account_cmd', { account, password })
    : refuse('请使用桌面客户端或在官网 https://paravonix.app 登录账号 / Please sign in with the desktop client or at https://paravonix.app')
}
export async function registerAccount(username: string, password: string, email: string): Promise<AccountPublicView> {
  return isDesktopHost() ? invokeCommand('register_kivo_account_cmd', { username, password, email })
    : refuse('请使用桌面客户端或在官网 https://paravonix.app 注册账号 / Please register with the desktop client or at https://paravonix.app')
}
export async function deleteAccount(password: string): Promise<unknown> {
  return isDesktopHost() ? invokeCommand('delete_kivo_account_cmd', { password })
    : refuse('请在桌面客户端或官网 https://paravonix.app 个人中心注销账号 / Please delete the account from the desktop client or the personal centre at https://paravonix.app')
}
export async function logoutAccount(): Promise<void> {
  if (isDesktopHost()) await invokeCommand('logout_kivo_account_cmd')
}
export async function submitFeedback(input: unknown): Promise<unknown> {
  return isDesktopHost() ? invokeCommand('submit_app_feedback_cmd', { input })
    : refuse('请先登录 Kivo 账号后再提交意见反馈 / Please sign in to submit feedback')
}
export async function listMyFeedbacks(): Promise<{ items: unknown[]; unread_count: number }> {
  return isDesktopHost() ? invokeCommand('list_my_feedbacks_cmd') : { items: [], unread_count: 0 }
}
export async function markFeedbackRead(feedbackId: number | null, all = false): Promise<void> {
  if (isDesktopHost()) await invokeCommand('mark_feedback_read_cmd', { feedbackId, all })
}

// ---- bridge functions ----

export function setHostWindowTitle(title: string): void {
  try { callBridge('setWindowTitle', title) } catch { /* ignored */ }
}
export function setHostUnsavedFlag(flag: boolean): void {
  try { callBridge('setHasUnsavedChanges', flag === true) } catch { /* ignored */ }
}
export async function exitHost(): Promise<void> {
  try { await callBridge('exitApp') } catch { /* ignored */ }
}
export async function revokeHostPrivacyConsent(): Promise<boolean> {
  if (!bridgeHas('revokePrivacyConsent')) return false
  return (await callBridge('revokePrivacyConsent')) === true
}
export function hostPrefersDark(): boolean | null {
  if (!bridgeHas('isSystemDarkMode')) return null
  try { return callBridge('isSystemDarkMode') === true } catch { return null }
}
export function hostLanguage(): string | null {
  if (!bridgeHas('getSystemLanguage')) return null
  try {
    const v = String(callBridge('getSystemLanguage') ?? '').trim().toLowerCase()
    if (!v) return null
    return v.startsWith('en') ? 'en-US' : 'zh-CN'
  } catch {
    return null
  }
}
export function hostFileSize(path: string): number | null {
  const p = String(path ?? '').trim()
  if (!p || p.startsWith('demo://') || p.includes('!/') || !bridgeHas('statFileJson')) return null
  try {
    const v = JSON.parse(String(callBridge('statFileJson', p)))
    return typeof v?.size === 'number' && Number.isFinite(v.size) && !v.isDir ? v.size : null
  } catch {
    return null
  }
}

export interface PendingOpen { items: Array<{ path: string; isDir: boolean }>; menuHandler: string }
export function takePendingOpen(): PendingOpen | null {
  if (!harmonyBridge()) return null
  try {
    const raw = callBridge('consumePendingOpenPayloadJson')
    if (typeof raw === 'string' && raw.trim()) {
      const v = JSON.parse(raw)
      const items = (Array.isArray(v?.items) ? v.items : [])
        .filter((it: unknown) => it && typeof it === 'object' && typeof (it as { path?: unknown }).path === 'string')
        .map((it: { path: string; isDir?: unknown }) => ({ path: it.path.trim(), isDir: it.isDir === true }))
        .filter((it: { path: string }) => it.path)
      if (items.length) return { items, menuHandler: typeof v.menuHandler === 'string' ? v.menuHandler : '' }
    }
  } catch { /* unreadable payload: try the older form */ }
  try {
    const p = String(callBridge('consumePendingOpenFile') ?? '').trim()
    if (p) return { items: [{ path: p, isDir: false }], menuHandler: '' }
  } catch { /* nothing pending */ }
  return null
}

export async function inspectGitRepo(path: string): Promise<{ repoRoot: string; currentBranch: string; [k: string]: unknown }> {
  if (isDesktopHost()) return invokeCommand('inspect_git_repo_cmd', { path })
  return engineCall('inspectGitRepoWeb', path)
}

export { isDesktopHost, isHarmonyHost, newId }
