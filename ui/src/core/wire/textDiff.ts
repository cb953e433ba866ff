// The text diff's records as diff_texts_cmd and the in-page engine answer them. Where the two differ, the type
// takes both: the page leaves "approximate" out where the native side writes false; results the views join
// from pieces carry no moved blocks until the page has looked for them.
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
  approximate?: boolean
}
// The options as the views send them; a command also takes any subset, a missing field taking its default.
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

// The three-way text merge as merge_three_way_cmd answers it. The answer carries "autoMerged" or "unresolved";
// the merge view records the user's choice for a hunk in the other resolutions.
export type MergeHunkKind = 'equal' | 'leftChanged' | 'rightChanged' | 'bothSame' | 'conflict'
export type MergeResolution = 'autoMerged' | 'unresolved' | 'takeLeft' | 'takeRight' | 'takeBase' | 'takeLeftRight' | 'takeRightLeft'
export interface MergeHunk {
  id: number
  kind: MergeHunkKind
  resolution: MergeResolution
  baseStart: number
  leftStart: number
  rightStart: number
  baseLines: string[]
  leftLines: string[]
  rightLines: string[]
  mergedLines: string[]
}
export interface ThreeWayMergeResult {
  hunks: MergeHunk[]
  mergedText: string
  conflictCount: number
  autoMergedCount: number
}
