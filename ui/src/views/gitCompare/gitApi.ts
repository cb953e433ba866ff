// The commands the Git view calls: native on the desktop, the in-page demo repository elsewhere.
import { invokeCommand } from '../../core/host'
import * as api from '../../core/api'
import type { GitBlameLine, GitCommitInfo, GitCompareResult, GitRepoInfo, GitStatusEntry, GitTextDocument } from './gitTypes'

const as = <T>(p: Promise<unknown>) => p as Promise<T>
export const inspectRepo = (path: string) => as<GitRepoInfo>(api.inspectGitRepo(path))
export const statusEntries = (repoRoot: string) => as<GitStatusEntry[]>(api.getGitStatusEntries(repoRoot))
export const compareRefs = (repoRoot: string, leftRef: string, rightRef: string, threeDot: boolean) =>
  as<GitCompareResult>(threeDot ? api.compareGitRefsMergeBase(repoRoot, leftRef, rightRef) : api.compareGitRefs(repoRoot, leftRef, rightRef))
export const compareCommit = (repoRoot: string, commitHash: string) => as<GitCompareResult>(api.compareGitCommit(repoRoot, commitHash))
export const readFileAt = (repoRoot: string, gitRef: string, relPath: string) => as<GitTextDocument>(api.readGitFileContent(repoRoot, gitRef, relPath))
export const blame = (repoRoot: string, gitRef: string, relPath: string) => as<GitBlameLine[]>(api.getGitFileBlame(repoRoot, gitRef, relPath))
export const fileHistory = (repoRoot: string, relPath: string) => as<GitCommitInfo[]>(api.getGitFileHistory(repoRoot, relPath, 60))
export const stageFile = (repoRoot: string, relPath: string) => as<null>(api.stageGitFile(repoRoot, relPath))
export const unstageFile = (repoRoot: string, relPath: string) => as<null>(api.unstageGitFile(repoRoot, relPath))
export const exportPatch = (repoRoot: string, leftRef: string, rightRef: string) => api.exportGitDiffPatch(repoRoot, leftRef, rightRef)
// Writes the patch to `path` with git's exact bytes; the display path of the file written (desktop only).
export const savePatch = (repoRoot: string, leftRef: string, rightRef: string, path: string) =>
  invokeCommand<string>('save_git_diff_patch_cmd', { repoRoot, leftRef, rightRef, path })
export const conflictStages = (repoRoot: string, relPath: string) =>
  as<{ relPath: string; workingPath: string; baseContent: string; oursContent: string; theirsContent: string }>(api.readGitConflictStages(repoRoot, relPath))
export const exportHtml = (repoRoot: string, result: unknown, locale: string) =>
  api.isDesktopHost() ? invokeCommand<string>('export_git_diff_html_cmd', { repoRoot, result, locale }) : api.exportGitDiffHtml(repoRoot, result)
export const searchCommits = (repoRoot: string, query: string, allRefs: boolean) => as<GitCommitInfo[]>(api.searchGitCommits(repoRoot, query, allRefs, 80))
export const checkoutFile = (repoRoot: string, sourceRef: string, relPath: string) => as<null>(api.checkoutGitFile(repoRoot, sourceRef, relPath))
