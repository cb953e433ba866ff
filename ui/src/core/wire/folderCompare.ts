// The folder compare records as compare_folders_cmd and the in-page engine answer them. Where the two differ,
// the type takes both: the page writes null where the native side leaves a field out.
import type { TextDiffOptions } from './textDiff'

export type FolderEntryStatus = 'same' | 'diff' | 'leftNewer' | 'rightNewer' | 'leftOrphan' | 'rightOrphan' | 'renamed' | 'error'
export const CRITERIA = ['binary', 'rulesBased', 'timestampSize', 'crc32', 'sha256'] as const
export type Criteria = (typeof CRITERIA)[number]

export interface FolderCompareOptions {
  criteria?: Criteria
  timestampToleranceSecs?: number
  includeMasks?: string[]
  excludeMasks?: string[]
  ignoreEmptyDirs?: boolean
  maxDepth?: number | null
  textRules?: Partial<TextDiffOptions>
  detectRenames?: boolean
}

export interface SideFileMeta {
  fullPath: string
  size: number
  modifiedMs: number
  isDir: boolean
  isArchiveEntry: boolean
  crc32: number | null
  /** Only on a symbolic link that was not followed: its target text. */
  linkTarget?: string
}

export interface FolderEntryNode {
  relPath: string
  name: string
  parentRel: string
  depth: number
  isDir: boolean
  isArchive: boolean
  status: FolderEntryStatus
  left: SideFileMeta | null
  right: SideFileMeta | null
  detail?: string | null
  pairedRelPath?: string | null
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
