// The folder compare records as the native side writes them.
export type FolderEntryStatus = 'same' | 'diff' | 'leftNewer' | 'rightNewer' | 'leftOrphan' | 'rightOrphan' | 'renamed' | 'error'
export type Criteria = 'binary' | 'rulesBased' | 'timestampSize' | 'crc32' | 'sha256'
export const CRITERIA: readonly Criteria[] = ['binary', 'rulesBased', 'timestampSize', 'crc32', 'sha256']

export interface SideFileMeta {
  fullPath: string
  size: number
  modifiedMs: number
  isDir: boolean
  isArchiveEntry: boolean
  crc32?: number | null
}

export interface FolderEntryNode {
  relPath: string
  name: string
  parentRel: string
  depth: number
  isDir: boolean
  isArchive: boolean
  status: FolderEntryStatus | string
  left: SideFileMeta | null
  right: SideFileMeta | null
  detail?: string | null
  pairedRelPath?: string
  contentDiff?: boolean
  diffChildCount?: number
}

export interface FolderCompareStats {
  totalItems: number
  sameFiles: number
  diffFiles: number
  contentDiffFiles?: number
  leftNewerFiles: number
  rightNewerFiles: number
  leftOrphanFiles: number
  rightOrphanFiles: number
  renamedFiles: number
  totalLeftBytes: number
  totalRightBytes: number
  elapsedMs: number
}

export interface FolderCompareResult {
  leftRoot: string
  rightRoot: string
  leftIsArchive: boolean
  rightIsArchive: boolean
  entries: FolderEntryNode[]
  stats: FolderCompareStats
  truncated?: boolean
}

export type StatusFilter = 'all' | 'diffs' | 'same' | 'newer' | 'leftOrphan' | 'rightOrphan' | 'contentDiff' | 'leftNewer' | 'rightNewer' | 'renamed'
export type SortKey = 'default' | 'leftName' | 'leftSize' | 'leftTime' | 'status' | 'rightName' | 'rightSize' | 'rightTime'
export type SortDir = 'asc' | 'desc'
export type Side = 'left' | 'right'

export interface MenuItem { label: string; run?: () => void; disabled?: boolean; danger?: boolean; strong?: boolean; sep?: boolean }
