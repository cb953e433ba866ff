import { ref } from 'vue'
import { pickLocaleText as L } from '../../i18n'
import type { Side } from './edits'
import { transformText, type TransformOp } from './transforms'
import { SIDES, errText, type TextChangeDeps } from './useSides'

export interface TransformEntry { op: TransformOp; entry: [string, string]; hint: [string, string]; name: [string, string] }
export const TRANSFORMS: TransformEntry[] = [
  { op: 'json', entry: ['{ } 格式化 JSON', '{ } Format JSON'], hint: ['2 空格缩进', '2-space indent'], name: ['格式化 JSON', 'Format JSON'] },
  { op: 'json-sort', entry: ['⇅ JSON 键排序对比', '⇅ Sort JSON Keys'], hint: ['递归按字母序', 'Recursive A-Z'], name: ['JSON 键排序对比', 'Sort JSON Keys'] },
  { op: 'xml', entry: ['</> 格式化 XML', '</> Format XML'], hint: ['标签层级对齐', 'Indent XML tree'], name: ['格式化 XML', 'Format XML'] },
  { op: 'lines-sort', entry: ['A→Z 按行排序', 'A→Z Sort Lines'], hint: ['字母升序', 'Ascending'], name: ['按行排序', 'Sort Lines'] },
  { op: 'lines-sort-unique', entry: ['A→Z 按行排序并去重', 'A→Z Sort & Deduplicate'], hint: ['移除重复行', 'Remove dupes'], name: ['按行排序并去重', 'Sort & Deduplicate Lines'] },
  { op: 'trim-trailing', entry: ['✂ 去除行尾空白', '✂ Trim Trailing WS'], hint: ['清理空格/Tab', 'Spaces & tabs'], name: ['去除行尾空白', 'Trim Trailing Whitespace'] },
]

// The format/sort menu: one transform on both unlocked sides at once, as one undo step.
export function useTransformMenu(d: TextChangeDeps) {
  const { S, notify } = d
  const formatMenu = ref(false)
  function applyTransform(tr: TransformEntry) {
    formatMenu.value = false
    const has = (s: string) => /\S/.test(s)
    if (!has(S.left.text) && !has(S.right.text)) { notify(L('请先加载或粘贴需要处理的文本', 'Load or paste text first'), 'info'); return }
    const name = L(...tr.name)
    const next: Partial<Record<Side, string>> = {}
    for (const side of SIDES) {
      if (!has(S[side].text) || S[side].locked) continue
      try { next[side] = transformText(tr.op, S[side].text) } catch (e) {
        notify(side === 'left' ? L(`左侧${name}失败: ${errText(e)}`, `Left ${name} failed: ${errText(e)}`) : L(`右侧${name}失败: ${errText(e)}`, `Right ${name} failed: ${errText(e)}`), 'error')
        return
      }
    }
    const changed = SIDES.filter((s) => next[s] !== undefined && next[s] !== S[s].text)
    if (!changed.length) { notify(L(`双侧内容已满足「${name}」，无需变更`, `Both sides already satisfy "${name}"`), 'info'); return }
    d.pushUndo()
    for (const s of changed) { S[s].text = next[s]!; S[s].dirty = true }
    if (tr.op === 'json' || tr.op === 'json-sort' || tr.op === 'xml') for (const s of SIDES) if (has(S[s].text)) S[s].language = tr.op === 'xml' ? 'xml' : 'json'
    void d.runCompare()
    notify(L(`已完成双侧「${name}」（可撤销）`, `Applied "${name}" to both sides (undoable)`), 'success')
  }
  return { formatMenu, applyTransform }
}
