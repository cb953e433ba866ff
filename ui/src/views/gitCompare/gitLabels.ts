// The view's own label table; the shared translation tables win for every key they hold.
import { currentLocale, messageTables, toTraditional } from '../../i18n'

export const gitLabels: Record<string, { zh: string; en: string }> = {
  gitCompare: { zh: 'Git 对比', en: 'Git Compare' },
  gitRepo: { zh: '仓库', en: 'Repository' },
  gitRepoPlaceholder: { zh: '本地 Git 仓库路径', en: 'Local Git repository path' },
  gitLeftRef: { zh: '左侧引用', en: 'Left Ref' },
  gitRightRef: { zh: '右侧引用', en: 'Right Ref' },
  gitWorkingTree: { zh: 'WORKING_TREE (当前工作区)', en: 'WORKING_TREE (Working Directory)' },
  gitIndex: { zh: 'INDEX (暂存区 Staged)', en: 'INDEX (Staged Index)' },
  gitNoChanges: { zh: '两个 Git 引用之间没有文件差异', en: 'No file differences between the selected Git refs' },
  gitThreeDotLabel: { zh: 'A...B', en: 'A...B' },
  gitTwoDotLabel: { zh: 'A..B', en: 'A..B' },
  gitThreeDotTooltip: { zh: 'A...B 三点对比（共同祖先基准）：从 git merge-base(A, B) 对比到 B，仅显示 B 分支自身引入的变更', en: 'A...B Three-Dot (Merge-Base): diffs from git merge-base(A, B) to B, showing only changes introduced on B' },
  gitTwoDotTooltip: { zh: 'A..B 两点对比：直接对比左侧引用与右侧引用的最终快照差异', en: 'A..B Two-Dot (Direct): compares the left and right snapshots directly' },
  gitFilesTab: { zh: '文件', en: 'Files' },
  gitCommitsTab: { zh: '提交', en: 'Commits' },
  gitTreeView: { zh: '树形', en: 'Tree' },
  gitFlatView: { zh: '平铺', en: 'Flat' },
  gitCompactPackages: { zh: '紧凑目录', en: 'Compact Folders' },
  gitStageFile: { zh: '暂存', en: 'Stage' },
  gitUnstageFile: { zh: '取消暂存', en: 'Unstage' },
  gitStagedBadge: { zh: '已暂存', en: 'Staged' },
  gitUnstagedBadge: { zh: '未暂存', en: 'Unstaged' },
  gitUntrackedBadge: { zh: '未跟踪', en: 'Untracked' },
  gitStageConfirmTitle: { zh: '暂存文件', en: 'Stage File' },
  gitUnstageConfirmTitle: { zh: '取消暂存文件', en: 'Unstage File' },
  gitStageConfirmDesc: { zh: '将把工作区中该文件的当前变更加入 Git 暂存区 (Index)：', en: 'Stage the working-tree changes of this file into the Git index:' },
  gitUnstageConfirmDesc: { zh: '将把该文件从 Git 暂存区 (Index) 移除，工作区磁盘文件保持不变：', en: 'Remove this file from the Git staging index (working-tree file on disk stays untouched):' },
  gitStageUnsavedWarn: { zh: '提示：该文件在右侧编辑器中有尚未保存的修改，暂存只会提交磁盘上已保存的内容。', en: 'Note: this file has unsaved edits in the editor. Staging will only stage what is currently saved on disk.' },
  gitConfirmStageBtn: { zh: '确认暂存', en: 'Stage' },
  gitConfirmUnstageBtn: { zh: '确认取消暂存', en: 'Unstage' },
  gitCancel: { zh: '取消', en: 'Cancel' },
  gitBinaryNotice: { zh: '二进制文件无法以纯文本 Diff 渲染，可使用专用对比器打开', en: 'Binary file cannot be rendered as a text diff. Open with a dedicated viewer.' },
  gitImageNotice: { zh: '图片文件请使用图片对比器打开', en: 'Picture file: open it in the picture compare.' },
  gitConflictsBanner: { zh: '存在冲突文件', en: 'Conflicted files' },
  gitResolveConflict: { zh: '解决冲突', en: 'Resolve' },
  gitMergeBaseBadge: { zh: '共同祖先', en: 'Merge Base' },
  gitNoMatchedFiles: { zh: '没有匹配的文件', en: 'No matching files' },
  gitSelectFileHint: { zh: '选择一个文件查看差异', en: 'Select a file to see its diff' },
  gitLoading: { zh: '加载中...', en: 'Loading...' },
  gitSearchFiles: { zh: '筛选文件', en: 'Filter files' },
  gitExportPatch: { zh: '导出补丁', en: 'Export Patch' },
  gitExportHtml: { zh: '导出 HTML', en: 'Export HTML' },
  gitScopeRange: { zh: '范围内', en: 'In Range' },
  gitScopeRepo: { zh: '仓库最近', en: 'Recent Repo' },
  gitAllBranchesSearch: { zh: '搜索所有分支和标签', en: 'Search all branches & tags' },
  gitSearchCommits: { zh: '搜索提交', en: 'Search commits' },
  gitNoFileHistory: { zh: '该文件暂无已提交的 Git 历史记录（可能为新增未跟踪文件）', en: 'No committed Git history for this file yet (may be a new untracked file)' },
  gitCompareBtn: { zh: '对比', en: 'Compare' },
  gitExitCommitTip: { zh: '退出单提交查看', en: 'Leave commit inspection' },
}

export function gitLabel(key: string): string {
  const shared = messageTables[currentLocale.value]?.[key]
  if (shared !== undefined) return shared
  const own = gitLabels[key]
  if (!own) return key
  if (currentLocale.value === 'en-US') return own.en
  return currentLocale.value === 'zh-TW' ? toTraditional(own.zh) : own.zh
}
