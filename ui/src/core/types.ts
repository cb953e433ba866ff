export const sessionKinds = [
  'folderCompare', 'folderSync', 'textCompare', 'textMerge', 'tableCompare',
  'hexCompare', 'pictureCompare', 'gitCompare', 'patchApply', 'folderMerge',
] as const
export type SessionKind = (typeof sessionKinds)[number]

// Strip and card order of the compare kinds.
export const kindOrder: readonly SessionKind[] = [
  'folderCompare', 'folderSync', 'folderMerge', 'textCompare', 'textMerge',
  'patchApply', 'tableCompare', 'hexCompare', 'pictureCompare', 'gitCompare',
]

export function isSessionKind(v: unknown): v is SessionKind {
  return typeof v === 'string' && (sessionKinds as readonly string[]).includes(v)
}

export interface AppPreferences {
  locale: string
  theme: string
  fontSize: number
  tabSize: number
  showLineNumbers: boolean
  showWhitespace: boolean
  wordWrap: boolean
  confirmBeforeDelete: boolean
  timestampToleranceSecs: number
  editorFontFamily: string
  checkUpdates: boolean
  updateChannel: string
  desktopPrivacyAck: boolean
  autoRefresh: boolean
  viewDefaults: Record<string, unknown>
  skippedUpdateVersion: string
  permanentDelete: boolean
  enableAuditLog: boolean
  maxTextFileMb: number
  allowAnonymousTelemetry: boolean
  restoreLastTabs: boolean
  reduceMotion: boolean
  [extra: string]: unknown
}

export interface SavedSession {
  id: string
  name: string
  kind: SessionKind
  folder: string
  leftPath: string
  rightPath: string
  basePath: string | null
  outputPath?: string | null
  pinned: boolean
  notes: string
  updatedAt: string
  optionsJson?: string | null
}

export interface RecentComparison {
  id: string
  kind: SessionKind
  leftPath: string
  rightPath: string
  basePath: string | null
  openedAt: string
}

export interface FolderFilterPreset {
  name: string
  includeMasks: string[]
  excludeMasks: string[]
  updatedAt: string
  [extra: string]: unknown
}

export interface SessionStoreData {
  sessions: SavedSession[]
  recents: RecentComparison[]
  preferences: AppPreferences
  folderFilterPresets: FolderFilterPreset[]
}

export interface AppInfoDto {
  version: string
  platform: string
  arch: string
  workspaceDir: string
  portable: boolean
  distributionChannel?: string | null
}

export interface EffectivePolicyDto {
  active: boolean
  sourcePath: string | null
  organizationName: string | null
  maxTextFileMb: number | null
  lockedFields: string[]
  [extra: string]: unknown
}

export interface ShellMenuStatus {
  supported: boolean
  registered: boolean
  platform: string
  detail: string
  savedLeftPath: string | null
}

export interface CliLaunchArgs {
  kind: SessionKind
  leftPath: string
  rightPath: string
  basePath?: string | null
  outputPath?: string | null
}

export interface DemoPathsDto {
  [key: string]: string
}

export interface ExternalChangePayload {
  tabId: string
  paths: string[]
}

export function defaultPreferences(): AppPreferences {
  return {
    locale: 'auto', theme: 'light', fontSize: 13, tabSize: 4, showLineNumbers: true,
    showWhitespace: false, wordWrap: false, confirmBeforeDelete: true, timestampToleranceSecs: 2,
    editorFontFamily: '', checkUpdates: true, updateChannel: 'stable', desktopPrivacyAck: false,
    autoRefresh: true, viewDefaults: {}, skippedUpdateVersion: '', permanentDelete: false,
    enableAuditLog: false, maxTextFileMb: 64, allowAnonymousTelemetry: false, restoreLastTabs: true,
    reduceMotion: false,
  }
}

