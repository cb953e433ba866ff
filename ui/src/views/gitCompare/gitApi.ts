// The native commands the Git view calls.
import { invokeCommand } from '../../core/host'
import type { GitBlameLine, GitCommitInfo, GitCompareResult, GitRepoInfo, GitStatusEntry, GitTextDocument } from './gitTypes'

export const inspectRepo = (path: string) => invokeCommand<GitRepoInfo>('inspect_git_repo_cmd', { path })
export const statusEntries = (repoRoot: string) => invokeCommand<GitStatusEntry[]>('get_git_status_entries_cmd', { repoRoot })
export const compareRefs = (repoRoot: string, leftRef: string, rightRef: string, threeDot: boolean) =>
  invokeCommand<GitCompareResult>(threeDot ? 'compare_git_refs_merge_base_cmd' : 'compare_git_refs_cmd', { repoRoot, leftRef, rightRef })
export const compareCommit = (repoRoot: string, commitHash: string) =>
  invokeCommand<GitCompareResult>('compare_git_commit_cmd', { repoRoot, commitHash })
export const readFileAt = (repoRoot: string, gitRef: string, relPath: string) =>
  invokeCommand<GitTextDocument>('read_git_file_content_cmd', { repoRoot, gitRef, relPath })
export const blame = (repoRoot: string, gitRef: string, relPath: string) =>
  invokeCommand<GitBlameLine[]>('get_git_file_blame_cmd', { repoRoot, gitRef, relPath })
export const fileHistory = (repoRoot: string, relPath: string) =>
  invokeCommand<GitCommitInfo[]>('get_git_file_history_cmd', { repoRoot, relPath, maxCount: 60 })
export const stageFile = (repoRoot: string, relPath: string) => invokeCommand<null>('stage_git_file_cmd', { repoRoot, relPath })
export const unstageFile = (repoRoot: string, relPath: string) => invokeCommand<null>('unstage_git_file_cmd', { repoRoot, relPath })
export const exportPatch = (repoRoot: string, leftRef: string, rightRef: string) =>
  invokeCommand<string>('export_git_diff_patch_cmd', { repoRoot, leftRef, rightRef })
// Writes the patch to `path` with git's exact bytes; the display path of the file written.
export const savePatch = (repoRoot: string, leftRef: string, rightRef: string, path: string) =>
  invokeCommand<string>('save_git_diff_patch_cmd', { repoRoot, leftRef, rightRef, path })
export const conflictStages = (repoRoot: string, relPath: string) =>
  invokeCommand<{ relPath: string; workingPath: string; baseContent: string; oursContent: string; theirsContent: string }>(
    'read_git_conflict_stages_cmd', { repoRoot, relPath })
export const exportHtml = (repoRoot: string, result: unknown, locale: string) =>
  invokeCommand<string>('export_git_diff_html_cmd', { repoRoot, result, locale })
export const searchCommits = (repoRoot: string, query: string, allRefs: boolean) =>
  invokeCommand<GitCommitInfo[]>('search_git_commits_cmd', { repoRoot, query, allRefs, maxCount: 80 })
export const checkoutFile = (repoRoot: string, sourceRef: string, relPath: string) =>
  invokeCommand<null>('checkout_git_file_cmd', { repoRoot, sourceRef, relPath })
