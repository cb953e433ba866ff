export type {
  DiffHunk, DiffRow, DiffStats, InlineSpan, MovedBlock, RowKind, TextDiffOptions, TextDiffResult, WhitespaceMode,
} from '../../core/wire/textDiff'
