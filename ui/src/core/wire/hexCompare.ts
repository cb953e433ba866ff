// The hex compare records as the native hex commands and the in-page engine answer them.
export interface HexDiffRange { startOffset: number; length: number }

export interface HexScanSummary {
  leftSize: number
  rightSize: number
  maxSize: number
  diffBytes: number
  diffRanges: HexDiffRange[]
  truncatedRanges: boolean
}

export type HexSegmentKind = 'equal' | 'replace' | 'insert' | 'delete'

export interface HexAlignSegment {
  kind: HexSegmentKind
  leftOffset: number
  leftLen: number
  rightOffset: number
  rightLen: number
}

export interface HexAlignedScan {
  leftSize: number
  rightSize: number
  segments: HexAlignSegment[]
  diffSegments: number
  leftDiffBytes: number
  rightDiffBytes: number
  resyncPoints: number
  truncated: boolean
}

export interface HexPageResult {
  offset: number
  pageSize: number
  leftSize: number
  rightSize: number
  leftBytes: number[]
  rightBytes: number[]
}

export interface HexDualSlice {
  leftOffset: number
  rightOffset: number
  leftSize: number
  rightSize: number
  leftBytes: number[]
  rightBytes: number[]
}

export interface HexBytePatch { offset: number; value: number }
