export type {
  GitBlameLine, GitChangedFile, GitChangeStatus, GitCommitInfo, GitCompareResult, GitCompareStats, GitRepoInfo, GitStashInfo,
  GitStatusEntry, GitTextDocument,
} from '../../core/wire/git'
