import * as api from '../../core/api'
import { isDesktopHost } from '../../core/host'
import { baseName } from '../../core/highlight'
import { pickLocaleText as L, translate as t } from '../../i18n'
import type { DiffRow, TextDiffOptions } from '../../components/diff/types'
import type { Side } from './edits'
import { errText } from './useSides'

export interface ExportSource {
  side: (s: Side) => { path: string; label: string; text: string; dirty: boolean }
  options: () => TextDiffOptions
  notify: (text: string, level: string) => void
  openTab: (kind: string, left: string, right: string, title?: string) => void
  row: (r: number) => DiffRow | undefined
}

// The text view's ways out: a Markdown diff or one line on the clipboard, a patch file, an HTML report, the patch view.
export function useExports(src: ExportSource) {
  const labelOf = (side: Side, fallback: string) => src.side(side).path.trim() || src.side(side).label || fallback
  async function copyDiff() {
    try {
      const patch = await api.exportUnifiedPatch(labelOf('left', 'left.txt'), labelOf('right', 'right.txt'), src.side('left').text, src.side('right').text, 3, src.options())
      if (!patch.trim()) { src.notify(L('两侧内容完全一致，无可复制差异', 'Both sides are identical — no diff to copy'), 'info'); return }
      await api.writeClipboardText('```diff\n' + patch.replace(/\s+$/, '') + '\n```')
      src.notify(L('已复制 Markdown Diff 补丁到剪贴板，可直接粘贴到聊天或 PR', 'Copied Markdown diff block to clipboard'), 'success')
    } catch (e) { src.notify(errText(e), 'error') }
  }
  async function exportPatch() {
    try {
      const name = `diff-${Date.now()}.patch`
      let path: string | null
      if (isDesktopHost()) {
        // The native side writes the file: an unedited side keeps its own bytes and line ends there.
        const target = await api.saveFileDialog(L('导出补丁', 'Export Patch'), name, 'Unified Patch', ['patch', 'diff'])
        path = target && await api.saveUnifiedPatch(target, labelOf('left', 'left.txt'), labelOf('right', 'right.txt'), src.side('left').text, src.side('right').text, 3,
          src.options(), src.side('left').dirty ? null : src.side('left').path, src.side('right').dirty ? null : src.side('right').path)
      } else {
        const patch = await api.exportUnifiedPatch(labelOf('left', 'left.txt'), labelOf('right', 'right.txt'), src.side('left').text, src.side('right').text, 3, src.options())
        path = await api.saveReport(name, patch, 'Unified Patch', ['patch', 'diff'])
      }
      if (path) src.notify(L(`补丁文件已导出: ${path}`, `Patch exported: ${path}`), 'success')
    } catch (e) { src.notify(errText(e), 'error') }
  }
  async function exportHtml() {
    try {
      const title = `${baseName(labelOf('left', 'Left')) || 'Left'} vs ${baseName(labelOf('right', 'Right')) || 'Right'}`
      // The report gets the rules bar's patterns too, so it hides what the view hides.
      const html = await api.exportTextDiffHtml(title, labelOf('left', 'Left'), labelOf('right', 'Right'), src.side('left').text, src.side('right').text, src.options())
      const path = await api.saveReport(`text-diff-${Date.now()}.html`, html, 'HTML Report', ['html'])
      if (path) src.notify(L(`HTML 对比报告已导出: ${path}`, `HTML report exported: ${path}`), 'success')
    } catch (e) { src.notify(errText(e), 'error') }
  }
  function openApplyPatch() {
    const name = baseName(src.side('left').path)
    src.openTab('patchApply', src.side('left').path, '', name ? L(`应用补丁: ${name}`, `Apply Patch: ${name}`) : L('应用补丁', 'Apply Patch'))
  }
  async function copyLineText(r: number, side: Side) {
    const row = src.row(r)
    const text = side === 'left' ? row?.leftText : row?.rightText
    if (text == null) return
    try {
      await api.writeClipboardText(text)
      src.notify(L(`已复制${t(side === 'left' ? 'leftSide' : 'rightSide')}内容到剪贴板`, `Copied ${t(side === 'left' ? 'leftSide' : 'rightSide')} line to clipboard`), 'success')
    } catch (e) { src.notify(errText(e), 'error') }
  }
  return { copyDiff, exportPatch, exportHtml, openApplyPatch, copyLineText }
}
