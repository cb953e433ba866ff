// The table compare records as compare_table_files_cmd and the in-page engine answer them.
export type TableRowStatus = 'same' | 'diff' | 'leftOnly' | 'rightOnly'

export interface TableColumnInfo {
  name: string
  leftIndex: number | null
  rightIndex: number | null
  ignored: boolean
  isKey: boolean
  // Each side's header text of the column (null without a header row or cell) and whether the two agree.
  leftHeader?: string | null
  rightHeader?: string | null
  headerEqual?: boolean
}

export interface TableCellDiff { left: string | null; right: string | null; equal: boolean }

export interface TableAlignedRow {
  rowIndex: number
  leftRowNo: number | null
  rightRowNo: number | null
  status: TableRowStatus
  keyLabel: string | null
  cells: TableCellDiff[]
}

export interface TableCompareStats {
  totalRows: number; sameRows: number; diffRows: number; leftOnlyRows: number; rightOnlyRows: number; diffCells: number
  // Columns whose header texts differ.
  diffHeaders?: number
}

export interface TableCompareResult {
  headers: string[]
  columns: TableColumnInfo[]
  alignedByHeader: boolean
  leftSheets: string[]
  rightSheets: string[]
  activeLeftSheet: string | null
  activeRightSheet: string | null
  rows: TableAlignedRow[]
  stats: TableCompareStats
}

// The options as the view sends them; a command also takes any subset, a missing field taking its default.
export interface TableCompareOptions {
  delimiter: string | null
  hasHeader: boolean
  keyColumns: number[]
  ignoreCase: boolean
  ignoreWhitespace: boolean
  numericTolerance: number | null
  leftSheet: string | null
  rightSheet: string | null
  alignByHeader: boolean
  ignoredColumns: number[]
}
