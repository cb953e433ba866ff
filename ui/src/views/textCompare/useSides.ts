import { reactive } from 'vue'
import { confirmDialog } from '../../core/dialogs'
import { pickLocaleText as L, translate } from '../../i18n'
import type { Side } from './edits'
import type { LineOrigins } from './lineOrigins'

export interface SideState {
  path: string; label: string; text: string; encoding: string; loadedEncoding: string; eol: string; bom: boolean; language: string
  sourceFormat: string; note: string; locked: boolean; dirty: boolean
  /** Bytes of the file read that are not valid in its encoding (they show as U+FFFD). */
  invalidBytes: number
  /** The line-end style the file was read with ("MIXED" included) until the user picks one. */
  foundEol: string
  /** Why the side's file could not be read; while set, the view compares nothing. */
  error: string
  /** Why the last read of a side that holds a text failed: shown on that side, the text and rows stay. */
  readError: string
  /** Where the text's lines come from, for a side read from a file (none otherwise). */
  origins: LineOrigins | null
}
export type Sides = Record<Side, SideState>
export type Notify = (text: string, level?: string) => void
/** What a change to the texts needs: the sides, an undo step before it, a compare after it, a way to speak. */
export interface TextChangeDeps { S: Sides; pushUndo: () => void; runCompare: () => Promise<void>; notify: Notify }

export const SIDES: Side[] = ['left', 'right']
export const errText = (e: unknown) => String(e instanceof Error ? e.message : e)
export const sideName = (s: Side) => (s === 'left' ? L('左侧', 'Left') : L('右侧', 'Right'))
const blankSide = (): SideState => ({ path: '', label: '', text: '', encoding: 'UTF-8', loadedEncoding: 'UTF-8', eol: 'LF', bom: false, language: 'plaintext', sourceFormat: '', note: '', locked: false, dirty: false, error: '', readError: '', invalidBytes: 0, foundEol: 'LF', origins: null })

// The two sides' texts and files, and the checks every change to them passes.
export function useSides(notify: Notify) {
  const S = reactive<Sides>({ left: blankSide(), right: blankSide() })
  const isBlank = () => !S.left.text && !S.right.text && !S.left.path && !S.right.path && !S.left.label && !S.right.label
  function guardSide(side: Side): boolean {
    if (!S[side].locked) return true
    if (S[side].sourceFormat) notify(translate('docReadOnlyAutoLocked'), 'info')
    else notify(side === 'left' ? L('左侧已开启只读锁定，请先点击锁图标解锁后再修改', 'Left pane is locked (read-only). Unlock it first to edit.')
      : L('右侧已开启只读锁定，请先点击锁图标解锁后再修改', 'Right pane is locked (read-only). Unlock it first to edit.'), 'info')
    return false
  }
  async function discardCheck(which: Side | 'both'): Promise<boolean> {
    const dirty = which === 'both' ? S.left.dirty || S.right.dirty : S[which].dirty
    if (!dirty) return true
    const name = which === 'both' ? L('当前', 'current') : sideName(which)
    return confirmDialog(L(`${name}包含未保存修改，继续操作将丢弃这些修改，确定继续吗？`, `${name} pane has unsaved edits that will be discarded. Continue?`),
      { title: L('丢弃未保存修改', 'Discard Unsaved Edits'), danger: true })
  }
  return { S, isBlank, guardSide, discardCheck }
}
