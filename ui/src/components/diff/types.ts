// The text diff's records as the native side answers them.
export type RowKind = 'equal' | 'changed' | 'leftOnly' | 'rightOnly' | 'unimportant'
export type WhitespaceMode = 'exact' | 'ignoreLeading' | 'ignoreTrailing' | 'ignoreChanges' | 'ignoreAll'
export interface InlineSpan { text: string; changed: boolean }
export interface DiffRow {
  rowIndex: number
  kind: RowKind
  hunkId: number | null
  leftLineNo: number | null
  rightLineNo: number | null
  leftText: string | null
  rightText: string | null
  leftSpans: InlineSpan[] | null
  rightSpans: InlineSpan[] | null
  leftMovedId?: number | null
  rightMovedId?: number | null
}
export interface DiffHunk {
  id: number
  startRow: number
  endRow: number
  leftStartLine: number
  leftLineCount: number
  rightStartLine: number
  rightLineCount: number
  kind: RowKind
  movedId?: number | null
}
export interface MovedBlock {
  id: number
  leftStartLine: number
  rightStartLine: number
  lineCount: number
  leftStartRow: number
  leftEndRow: number
  rightStartRow: number
  rightEndRow: number
}
export interface DiffStats {
  totalRows: number
  sameLines: number
  unimportantLines: number
  changedLines: number
  leftOnlyLines: number
  rightOnlyLines: number
  totalHunks: number
  movedLines?: number
}
export interface TextDiffResult {
  rows: DiffRow[]
  hunks: DiffHunk[]
  stats: DiffStats
  movedBlocks?: MovedBlock[] | null
  approximate: boolean
}
export interface TextDiffOptions {
  ignoreCase: boolean
  whitespace: WhitespaceMode
  ignoreBlankLines: boolean
  ignoreLineEndings: boolean
  ignoreComments: boolean
  unimportantRegexes: string[]
  algorithm: 'myers' | 'patience'
  computeInline: boolean
  wordLevelInline: boolean
  ignoreNumbers: boolean
  detectMoved: boolean
  movedMinLines: number
}
