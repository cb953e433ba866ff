// Locale keys of the folder compare view, its actions and its quick preview: these texts hold in en-US and zh-CN.
import { pickLocaleText, viewLabel } from '../../i18n'

const own: Record<string, { zh: string; en: string }> = {
  compare: { zh: '比较', en: 'Compare' },
  swap: { zh: '交换左右', en: 'Swap Sides' },
  filterAll: { zh: '全部', en: 'All' },
  filterDiffs: { zh: '仅差异', en: 'Diffs' },
  filterSame: { zh: '仅相同', en: 'Same' },
  filterNewer: { zh: '有更新', en: 'Newer' },
  filterLeftOrphan: { zh: '仅左侧', en: 'Left Only' },
  filterRightOrphan: { zh: '仅右侧', en: 'Right Only' },
  criteriaRules: { zh: '按文本规则', en: 'Rules-Based Text' },
  criteriaTimeSize: { zh: '时间与大小', en: 'Timestamp & Size' },
  criteriaCrc: { zh: 'CRC32 校验', en: 'CRC32 Checksum' },
  criteriaSha256: { zh: 'SHA-256 哈希', en: 'SHA-256 Hash' },
  expandAll: { zh: '全部展开', en: 'Expand All' },
  collapseAll: { zh: '全部折叠', en: 'Collapse All' },
  leftSide: { zh: '左侧', en: 'Left' },
  rightSide: { zh: '右侧', en: 'Right' },
  browse: { zh: '浏览...', en: 'Browse...' },
  fcFilterLeftNewer: { zh: '点击仅看左侧较新文件', en: 'Click to filter left-newer files only' },
  fcFilterRightNewer: { zh: '点击仅看右侧较新文件', en: 'Click to filter right-newer files only' },
  fcNoMatchingItems: { zh: '当前筛选条件下没有匹配的项目', en: 'No matching items' },
  fcClearFilter: { zh: '清除筛选', en: 'Clear filter' },
  folderCompare: { zh: '文件夹比较', en: 'Folder Compare' },
  pasteOrDrop: { zh: '可输入本地路径、点击浏览、或直接拖拽文件/文件夹至此', en: 'Enter path, click Browse, or drag & drop files/folders here' },
  identical: { zh: '相同', en: 'Same' },
  different: { zh: '差异', en: 'Diff' },
  leftNewer: { zh: '左侧较新', en: 'Left Newer' },
  rightNewer: { zh: '右侧较新', en: 'Right Newer' },
  leftOrphan: { zh: '仅左侧', en: 'Left Only' },
  rightOrphan: { zh: '仅右侧', en: 'Right Only' },
  externalReloaded: { zh: '文件已在外部修改，已刷新', en: 'File changed on disk — reloaded' },
  copyLeftToRight: { zh: '复制到右侧 →', en: 'Copy L → R' },
  copyRightToLeft: { zh: '← 复制到左侧', en: 'Copy R → L' },
  openSyncTab: { zh: '以此目录打开同步', en: 'Open Folder Sync' },
  exportHtml: { zh: '导出 HTML 报告', en: 'Export HTML Report' },
  exportCsv: { zh: '导出 CSV', en: 'Export CSV' },
  saveSession: { zh: '保存会话', en: 'Save Session' },
  openDiffTab: { zh: '打开详细对比', en: 'Open Detailed Compare' },
  touchTimestamp: { zh: '同步时间戳', en: 'Sync Timestamp' },
  openInExplorer: { zh: '在文件管理器中显示', en: 'Reveal in File Manager' },
  deleteLeft: { zh: '删除左侧', en: 'Delete Left' },
  deleteRight: { zh: '删除右侧', en: 'Delete Right' },
  fcExtractedBodyBadge: { zh: '已提取正文', en: 'Extracted body text' },
  fcDocExtractFailed: { zh: '无法提取该文档正文（可能是扫描版或已加密 PDF），可改用十六进制对比查看', en: 'Could not extract body text (may be a scanned or encrypted PDF). Open in Hex Compare to inspect.' },
  docOpenHex: { zh: '改用十六进制', en: 'Open in Hex' },
}

export function fcLabel(key: string): string {
  return viewLabel(own[key], key)
}

export const bi = pickLocaleText

// The statuses of a compare that reports its progress (the in-page engine).
export const scanningText = (count: number) => bi(`正在扫描文件夹，已发现 ${count} 项...`, `Scanning folders — ${count} item(s) found...`)
export function comparingText(done: number, total: number, current: string): string {
  const pct = total ? Math.round((done / total) * 100) : 0
  return bi(`正在比对内容 ${done}/${total} (${pct}%) · ${current}`, `Comparing ${done}/${total} (${pct}%) · ${current}`)
}
