import { watch, type Ref } from 'vue'
import { confirmDialog } from '../../core/dialogs'
import { guessLanguage } from '../../components/diff/display'
import { pickLocaleText as L, translate } from '../../i18n'
import { affectedSides, type Side } from './edits'
import { SIDES, type Notify, type Sides } from './useSides'

export interface HostInputs {
  leftPath?: string; rightPath?: string; wordWrap?: boolean; showWhitespace?: boolean
  initialLeftText?: string; initialRightText?: string; initialLeftLabel?: string; initialRightLabel?: string
  refreshNonce?: number; refreshPaths?: string[]
}
export interface HostInputDeps {
  S: Sides
  wrap: Ref<boolean>
  symbols: Ref<boolean>
  discardCheck: (which: Side | 'both') => Promise<boolean>
  loadSide: (side: Side, encodingOverride?: string | null, quiet?: boolean) => Promise<boolean>
  firstLoads: (run: () => Promise<unknown>) => Promise<void>
  runCompare: () => Promise<void>
  notify: Notify
  windowOn: () => boolean
  draftCheck: () => void
}

// What the host hands the view after it opened: new paths, texts to show, changes seen on disk.
export function useHostInputs(props: HostInputs, d: HostInputDeps) {
  const { S, loadSide, runCompare, notify } = d
  const tOr = (key: string, zh: string, en: string) => { const v = translate(key); return v === key ? L(zh, en) : v }
  watch(() => [props.leftPath, props.rightPath], async ([nl, nr]) => {
    const newLeft = String(nl ?? '').trim(), newRight = String(nr ?? '').trim()
    const leftChanged = !!newLeft && newLeft !== S.left.path.trim()
    const rightChanged = newRight !== S.right.path.trim() && (!!newRight || !!newLeft)
    if (!leftChanged && !rightChanged) return
    const which: Side | 'both' = leftChanged && rightChanged ? 'both' : leftChanged ? 'left' : 'right'
    const dirty = which === 'both' ? S.left.dirty || S.right.dirty : S[which].dirty
    if (dirty && !(await d.discardCheck(which))) return
    if (leftChanged) { S.left.path = newLeft; await loadSide('left', null, true) }
    if (rightChanged) {
      if (newRight) { S.right.path = newRight; await loadSide('right', null, true) }
      else Object.assign(S.right, { path: '', text: '', label: '', dirty: false })
    }
    await runCompare()
  })
  watch(() => [props.initialLeftText, props.initialLeftLabel], () => takeInitial('left', true))
  watch(() => [props.initialRightText, props.initialRightLabel], () => takeInitial('right', true))
  /** Takes a side's text handed in by the host, if there is one. */
  function takeInitial(side: Side, run: boolean) {
    const text = side === 'left' ? props.initialLeftText : props.initialRightText
    const label = side === 'left' ? props.initialLeftLabel : props.initialRightLabel
    if (text === undefined && label === undefined) return false
    const s = S[side]
    if (text !== undefined) s.text = text
    if (label !== undefined) s.label = label
    if (!String((side === 'left' ? props.leftPath : props.rightPath) ?? '').trim()) s.path = ''
    s.language = guessLanguage(s.path || s.label, s.text)
    s.dirty = false
    if (run) void runCompare()
    return true
  }
  watch(() => props.showWhitespace, (v) => { d.symbols.value = !!v })
  watch(() => props.wordWrap, (v) => { d.wrap.value = !!v })
  watch(() => props.refreshNonce, async (n) => {
    if (!n || (!S.left.path.trim() && !S.right.path.trim())) return
    const sides = affectedSides(props.refreshPaths ?? [], S.left.path, S.right.path)
    if (!sides.length) return
    if (sides.some((s) => S[s].dirty)) {
      const ok = await confirmDialog(tOr('externalChangedConfirm', '文件已在外部修改，是否放弃未保存的编辑并重新载入？', 'File changed on disk. Discard unsaved edits and reload?'),
        { title: L('外部文件已更改', 'External File Changed'), danger: true })
      if (!ok) { notify(tOr('externalChangedKept', '已保留你的未保存编辑', 'Kept your unsaved edits'), 'info'); return }
    }
    for (const s of sides) await loadSide(s, null, true)
    await runCompare()
    notify(tOr('externalReloaded', '文件已在外部修改，已刷新', 'File changed on disk — reloaded'), 'info')
  })
  /** The first load, once mounted: the host's texts, else its paths. */
  async function start() {
    S.left.path = String(props.leftPath ?? '').trim()
    S.right.path = String(props.rightPath ?? '').trim()
    await d.firstLoads(() => {
      const tasks: Promise<unknown>[] = []
      for (const side of SIDES) {
        if (!takeInitial(side, false) && S[side].path) tasks.push(loadSide(side, null, true))
      }
      return Promise.all(tasks)
    })
    if (!d.windowOn()) await runCompare()
    d.draftCheck()
  }
  return { start }
}
