// The folder compare records live with the other wire records; the view's own types follow.
export { CRITERIA } from '../../core/wire/folderCompare'
export type {
  Criteria, FolderCompareResult, FolderCompareStats, FolderEntryNode, FolderEntryStatus, SideFileMeta,
} from '../../core/wire/folderCompare'

export type StatusFilter = 'all' | 'diffs' | 'same' | 'newer' | 'leftOrphan' | 'rightOrphan' | 'contentDiff' | 'leftNewer' | 'rightNewer' | 'renamed'
export type SortKey = 'default' | 'leftName' | 'leftSize' | 'leftTime' | 'status' | 'rightName' | 'rightSize' | 'rightTime'
export type SortDir = 'asc' | 'desc'
export type Side = 'left' | 'right'

export interface MenuItem { label: string; run?: () => void; disabled?: boolean; danger?: boolean; strong?: boolean; sep?: boolean }
