export type {
  HexAlignedScan, HexAlignSegment, HexBytePatch, HexDiffRange, HexDualSlice, HexPageResult, HexScanSummary, HexSegmentKind,
} from '../../core/wire/hexCompare'

export type HexSide = 'left' | 'right'
