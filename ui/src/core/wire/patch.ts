// The unified patch records as the native patch commands and the in-page engine answer them.
export type PatchLineKind = 'context' | 'add' | 'remove'
export interface PatchLine { kind: PatchLineKind; text: string; noNewline: boolean }
export interface PatchHunk { oldStart: number; oldCount: number; newStart: number; newCount: number; section: string; lines: PatchLine[] }
export interface FilePatch { oldPath: string; newPath: string; isNewFile: boolean; isDeletedFile: boolean; header: string[]; hunks: PatchHunk[] }
export interface UnifiedPatch { files: FilePatch[] }
export interface PatchApplyOptions { fuzz?: number; maxOffset?: number | null; ignoreWhitespace?: boolean; reverse?: boolean }
export interface AppliedHunk { index: number; oldStart: number; appliedAt: number; offset: number; fuzz: number; outputStart: number; outputCount: number }
export type HunkRejectReason = 'contextMismatch' | 'alreadyApplied' | 'outOfRange'
export interface RejectedHunk { index: number; oldStart: number; reason: HunkRejectReason; message: string; hunkText: string }
export interface PatchApplyResult {
  output: string; appliedHunks: AppliedHunk[]; rejectedHunks: RejectedHunk[]; totalHunks: number; maxOffset: number; maxFuzz: number
  clean: boolean; endsWithNewline: boolean
}
