// The view's own label table: these texts hold in en-US and zh-CN; other locales take the shared tables.
import { viewLabel } from '../../i18n'

export const hexLabels: Record<string, { zh: string; en: string }> = {
  compare: { zh: '比较', en: 'Compare' },
  prevDiff: { zh: '上一差异', en: 'Prev Diff' },
  nextDiff: { zh: '下一差异', en: 'Next Diff' },
  hexGotoOffset: { zh: '跳转偏移 (Ctrl+G)', en: 'Go to Offset (Ctrl+G)' },
  find: { zh: '查找', en: 'Find' },
  exportReport: { zh: '导出报告', en: 'Export Report' },
  saveSession: { zh: '保存会话', en: 'Save Session' },
  leftSide: { zh: '左侧', en: 'Left' },
  rightSide: { zh: '右侧', en: 'Right' },
  browse: { zh: '浏览...', en: 'Browse...' },
  hexCompare: { zh: '十六进制比较', en: 'Hex Compare' },
  dataInspector: { zh: '字节数据检视器', en: 'Byte Data Inspector' },
  externalChangedConfirm: { zh: '文件已在外部修改，是否放弃未保存的编辑并重新载入？', en: 'This file changed on disk. Discard unsaved edits and reload?' },
  externalChangedKept: { zh: '已保留你的未保存编辑', en: 'Kept your unsaved edits' },
  externalReloaded: { zh: '文件已在外部修改，已刷新', en: 'File changed on disk — reloaded' },
}

export function hexLabel(key: string): string {
  return viewLabel(hexLabels[key], key)
}
