// The folder sync and three-way folder merge records as their native commands and the in-page engine answer
// them. Only the page marks a plan whose listing was cut short ("truncated").
import type { SideFileMeta } from './folderCompare'

export type SyncPreset = 'updateLeftToRight' | 'updateRightToLeft' | 'mirrorLeftToRight' | 'mirrorRightToLeft' | 'twoWayUpdate'
export type SyncAction = 'copyLeftToRight' | 'copyRightToLeft' | 'deleteLeft' | 'deleteRight' | 'conflict' | 'skip'
export interface SyncActionItem {
  relPath: string
  isDir: boolean
  action: SyncAction
  enabled: boolean
  size: number
  reason: string
  /** Present (true) only on the skip of an entry that could not be read. */
  unreadable?: boolean
}
export interface SyncPlan {
  preset: SyncPreset
  leftRoot: string
  rightRoot: string
  items: SyncActionItem[]
  copyToRightCount: number
  copyToLeftCount: number
  deleteLeftCount: number
  deleteRightCount: number
  conflictCount: number
  totalTransferBytes: number
  truncated?: boolean
}
export interface SyncExecutionReport {
  copiedFiles: number
  deletedItems: number
  skippedItems: number
  bytesTransferred: number
  errors: string[]
}

export type FolderMergeStatus = 'unchanged' | 'changedLeft' | 'changedRight' | 'changedBothSame' | 'conflict' | 'addedLeft' | 'addedRight'
  | 'addedBothSame' | 'deletedLeft' | 'deletedRight' | 'deletedBoth'
export type FolderMergeAction = 'takeLeft' | 'takeRight' | 'takeBase' | 'delete' | 'mergeText' | 'unresolved' | 'skip'
export interface FolderMergeEntry {
  relPath: string
  name: string
  parentRel: string
  depth: number
  isDir: boolean
  status: FolderMergeStatus
  action: FolderMergeAction
  left: SideFileMeta | null
  base: SideFileMeta | null
  right: SideFileMeta | null
  isText: boolean
  autoMergeable: boolean | null
  detail: string | null
  /** Present (true) only when a side could not be read here or in a folder above. */
  unreadable?: boolean
}
export interface FolderMergeStats {
  totalFiles: number
  unchanged: number
  changedLeft: number
  changedRight: number
  changedBothSame: number
  conflicts: number
  addedLeft: number
  addedRight: number
  addedBothSame: number
  deletedLeft: number
  deletedRight: number
  deletedBoth: number
  autoMergeableConflicts: number
  elapsedMs: number
}
export interface FolderMergePlan {
  leftRoot: string
  baseRoot: string
  rightRoot: string
  entries: FolderMergeEntry[]
  stats: FolderMergeStats
  permanentDelete: boolean
  truncated?: boolean
}
export interface FolderMergeConflict {
  relPath: string
  reason: string
  leftPath: string | null
  basePath: string | null
  rightPath: string | null
  outputPath: string
  isText: boolean
}
export interface FolderMergeReport {
  outputRoot: string
  writtenFiles: number
  autoMergedFiles: number
  deletedItems: number
  createdDirs: number
  skippedItems: number
  bytesWritten: number
  conflicts: FolderMergeConflict[]
  errors: string[]
}
