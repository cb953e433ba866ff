// The in-page engine for hosts without a native side. Functions not yet built here answer that they need
// the desktop client.
import type { SessionStoreData, AppPreferences } from '../core/types'
import { defaultPreferences } from '../core/types'
import { bytesToBase64, downloadBlob } from '../core/bytes'
import { bridgeHas, callBridge, isCancelError, isHarmonyHost } from '../core/host'
import { pickLocaleText } from '../i18n'
import { memoryFsPaths } from './fileStore'
import { demoPaths } from './demoFiles'

export const STORE_KEY = 'paravonix_store_v1'

function storeDefaults(): AppPreferences {
  return { ...defaultPreferences(), locale: 'zh-CN' }
}

function readRaw(): string {
  try {
    if (isHarmonyHost() && bridgeHas('readStorage')) return String(callBridge('readStorage', STORE_KEY) ?? '')
    return localStorage.getItem(STORE_KEY) ?? ''
  } catch {
    return ''
  }
}

export async function loadStoreWeb(): Promise<SessionStoreData> {
  const text = readRaw()
  const empty: SessionStoreData = { sessions: [], recents: [], preferences: storeDefaults(), folderFilterPresets: [] }
  if (!text) return empty
  try {
    const v = JSON.parse(text)
    if (!v || typeof v !== 'object' || Array.isArray(v)) return empty
    const prefs = v.preferences && typeof v.preferences === 'object' && !Array.isArray(v.preferences) ? v.preferences : {}
    return {
      sessions: Array.isArray(v.sessions) ? v.sessions : [],
      recents: Array.isArray(v.recents) ? v.recents : [],
      preferences: { ...storeDefaults(), ...prefs },
      folderFilterPresets: Array.isArray(v.folderFilterPresets) ? v.folderFilterPresets : [],
    }
  } catch {
    return empty
  }
}

export async function saveStoreWeb(store: SessionStoreData): Promise<void> {
  const text = JSON.stringify(store, null, 2)
  if (isHarmonyHost() && bridgeHas('writeStorage')) {
    callBridge('writeStorage', STORE_KEY, text)
    return
  }
  localStorage.setItem(STORE_KEY, text)
}

export function requiresDesktopText(): string {
  return '此功能需要桌面端运行环境 / This feature requires Desktop'
}

export function engineFunction(name: string): (...args: unknown[]) => Promise<never> {
  return async () => {
    void name
    throw new Error(pickLocaleText('此功能需要桌面端运行环境', 'This feature requires Desktop'))
  }
}

export async function downloadOrSaveReportWeb(fileName: string, text: string, mime = 'text/html'): Promise<string | null> {
  if (isHarmonyHost() && bridgeHas('saveFile')) {
    let chosen: unknown
    try {
      chosen = await callBridge('saveFile', fileName, bytesToBase64(new TextEncoder().encode(text)), mime)
    } catch (e) {
      if (isCancelError(e)) return null
      throw e
    }
    return String(chosen ?? '').trim() || null
  }
  downloadBlob(new Blob([text], { type: `${mime};charset=utf-8` }), fileName)
  return fileName
}

// In-page readers of documents, ZIP archives and XLSX workbooks.
export { documentKind, isDocumentPath, documentTextFileName, documentNote, extractDocumentText } from './documentText'
export type { DocumentKind, DocumentExtraction } from './documentText'
export { isZipFamilyPath, isWorkbookPath, readZipDirectory, readZipEntry, readWorkbook } from './zipReader'
export type { ZipEntry, ZipArchive, WorkbookReadResult } from './zipReader'

export {
  diffTextsWeb, mergeThreeWayWeb, exportUnifiedPatchWeb, formatStructuredTextWeb, exportTextHtmlWeb,
} from './textDiff'
export { diffSequences } from './sequenceDiff'
export { parseUnifiedPatchWeb, applyUnifiedPatchWeb } from './unifiedPatch'
export { detectLanguage } from '../core/highlight'
export { detectMovedBlocks } from './movedBlocks'
export {
  readRawBytesWeb, writeRawBytesWeb, copyPathWeb, deletePathWeb, renamePathWeb, createDirPathWeb, touchPathWeb,
  readTextFileWeb, saveTextFileWeb, decodeTextWithEncoding, encodeTextWeb, isProbablyBinary, detectSessionKindWeb,
  getHarmonyBridge, isHarmonyCancelError, StreamingSha256, statPathWeb,
} from './fileStore'

export async function getWebDemoPaths(): Promise<Record<string, string>> {
  memoryFsPaths()
  return demoPaths()
}
export { compareFoldersWeb, findDuplicateFilesWeb, exportFolderDiffCsvWeb, FOLDER_DETAIL_UNREADABLE } from './folderCompare'
export { scanHexDiffWeb, readHexPageWeb, findHexPatternWeb, patchHexFileWeb } from './hexCompare'
export { compareTableFilesWeb, compareTableTextsWeb, saveTableCellEditsWeb, exportTableDiffHtmlWeb } from './tableCompare'
export { planFolderSyncWeb, executeFolderSyncWeb, compareFoldersThreeWayWeb, executeFolderMergeWeb } from './folderSync'
export { compareImagesWeb, compareImageMetadataWeb } from './pictureCompare'
export {
  inspectGitRepoWeb, compareGitRefsWeb, compareGitCommitWeb, compareGitRefsMergeBaseWeb, findGitMergeBaseWeb, readGitFileContentWeb,
  getGitFileHistoryWeb, getGitFileBlameWeb, readGitConflictStagesWeb, checkoutGitFileWeb, exportGitDiffPatchWeb, exportGitDiffHtmlWeb,
  searchGitCommitsWeb, getGitStatusEntriesWeb, stageGitFileWeb, unstageGitFileWeb, configureGitExternalToolWeb,
} from './gitDemo'
