// The records the Git commands answer with, natively and on the demo repository of the page (which leaves out
// the merge base and requested ref where the native side writes null).
export type GitChangeStatus = 'added' | 'modified' | 'deleted' | 'renamed' | 'typeChanged'
export interface GitChangedFile { path: string; oldPath: string | null; status: GitChangeStatus; additions: number; deletions: number; isBinary: boolean }
export interface GitCommitInfo { hash: string; shortHash: string; author: string; date: string; subject: string }
export interface GitCompareStats { totalFiles: number; added: number; modified: number; deleted: number; renamed: number; typeChanged: number; totalAdditions: number; totalDeletions: number }
export interface GitCompareResult { repoRoot: string; leftRef: string; rightRef: string; files: GitChangedFile[]; commits: GitCommitInfo[]; stats: GitCompareStats; mergeBase?: string | null; requestedLeftRef?: string | null }
export interface GitStatusEntry { path: string; oldPath: string | null; indexStatus: string; worktreeStatus: string; isStaged: boolean; hasUnstaged: boolean; isUntracked: boolean; isConflicted: boolean }
export interface GitStashInfo { reference: string; branch: string; subject: string; date: string }
export interface GitRepoInfo { repoRoot: string; currentBranch: string; headShortSha: string; isDirty: boolean; localBranches: string[]; remoteBranches: string[]; tags: string[]; commits: GitCommitInfo[]; stashes: GitStashInfo[]; conflictFiles: string[] }
export interface GitBlameLine { lineNo: number; hash: string; shortHash: string; author: string; date: string; summary: string }
export interface GitTextDocument { path: string; fileName: string; content: string; encoding: string; hasBom: boolean; lineEnding: string; byteSize: number; lineCount: number; language: string; isBinary: boolean; readOnly: boolean }
