import { nextTick, ref, type Ref } from 'vue'
import * as api from '../../core/api'
import { promptDialog } from '../../core/dialogs'
import { guessLanguage } from '../../components/diff/display'
import { pickLocaleText as L } from '../../i18n'
import type { DiffHunk, DiffRow } from '../../components/diff/types'
import { commitInline, copyHunk, copyLine, other, shiftBookmarks, type Bookmark, type Edit, type Side } from './edits'
import { across, currentOrigins, makeOrigins, spliceOrigins, TYPED, type Origin } from './lineOrigins'
import { splitLines } from './piecewise'
import { SIDES, type SideState, type TextChangeDeps } from './useSides'

export interface InlineEdit { row: number; side: Side; lineNo: number | null; original: string; typed: string }

export interface EditingDeps extends TextChangeDeps {
  rows: Ref<DiffRow[]>
  bookmarks: Ref<Bookmark[]>
  activeRow: Ref<number>
  busy: Ref<boolean>
  windowOn: () => boolean
  isBlank: () => boolean
  guardSide: (side: Side) => boolean
  scheduleCompare: () => void
  pathsChanged: () => void
  // Both sides emptied: folds, the active row and hunk start over.
  cleared: () => void
}

// Every change to the texts from the view: hunk and line copies, inline and raw edits, paste, swap, clear, locks.
export function useEditing(d: EditingDeps) {
  const { S, rows, bookmarks, busy, guardSide, pushUndo, runCompare, notify } = d
  const inline = ref<InlineEdit | null>(null)
  const rawFocusPushed: Record<Side, boolean> = { left: false, right: false }

  function toggleLock(side: Side) {
    // Window mode shows one window of a larger file: saving it would overwrite the whole file with that window.
    if (d.windowOn() && S[side].locked) return
    S[side].locked = !S[side].locked
    if (S[side].locked && inline.value?.side === side) inline.value = null
    const l = S[side].locked
    notify(side === 'left' ? (l ? L('已锁定左侧（只读保护）', 'Locked Left pane (read-only)') : L('已解锁左侧（允许编辑）', 'Unlocked Left pane'))
      : (l ? L('已锁定右侧（只读保护）', 'Locked Right pane (read-only)') : L('已解锁右侧（允许编辑）', 'Unlocked Right pane')), 'info')
  }
  function applyEdit(side: Side, e: Edit) {
    // Copied lines come from the other side's lines. A typed line in place of a line keeps that line's origin, so
    // that the save gives it that line's end; typed lines beyond those replaced come from nowhere.
    const was = currentOrigins(S[side].origins, S[side].text)
    const src = e.from === undefined ? null : currentOrigins(S[other(side)].origins, S[other(side)].text)
    const inserted = Array.from({ length: e.added }, (_, k): Origin => {
      if (e.from !== undefined) return src ? across(src[e.from + k] ?? null) : null
      return was && k < e.removed ? was[e.start - 1 + k] ?? null : TYPED
    })
    S[side].origins = makeOrigins(e.text, spliceOrigins(was, e.start - 1, e.removed, inserted))
    S[side].text = e.text
    S[side].dirty = true
    bookmarks.value = shiftBookmarks(bookmarks.value, side, e.start, e.removed, e.added)
  }
  function copyHunkTo(h: DiffHunk, to: Side) {
    if (busy.value || !guardSide(to)) return
    inline.value = null
    pushUndo()
    applyEdit(to, copyHunk(h, other(to), S[other(to)].text, S[to].text))
    void runCompare()
  }
  function copyLineTo(r: number, to: Side) {
    const row = rows.value[r]
    if (!row || row.kind === 'equal' || busy.value || !guardSide(to)) return
    const e = copyLine(rows.value, r, other(to), S[to].text)
    if (!e) return
    inline.value = null
    pushUndo()
    applyEdit(to, e)
    void runCompare()
  }
  function copyAll(to: Side) {
    if (busy.value || !guardSide(to)) return
    pushUndo()
    const src = currentOrigins(S[other(to)].origins, S[other(to)].text)
    S[to].origins = S[to].origins || src ? makeOrigins(S[other(to)].text, (src ?? splitLines(S[other(to)].text).map(() => null)).map(across)) : null
    S[to].text = S[other(to)].text
    S[to].dirty = true
    void runCompare()
  }
  function startInline(r: number, side: Side) {
    if (busy.value || !guardSide(side)) return
    const row = rows.value[r]
    if (!row) return
    d.activeRow.value = r
    const text = (side === 'left' ? row.leftText : row.rightText) ?? ''
    inline.value = { row: r, side, lineNo: side === 'left' ? row.leftLineNo : row.rightLineNo, original: text, typed: text }
    nextTick(() => { const el = document.querySelector<HTMLInputElement>('.tc-inline-input'); el?.focus(); el?.select() })
  }
  function commitInlineEdit() {
    const ed = inline.value
    if (!ed) return
    inline.value = null
    const e = commitInline(rows.value, ed.row, ed.side, ed.lineNo, ed.original, ed.typed, S[ed.side].text)
    if (!e) return
    pushUndo()
    applyEdit(ed.side, e)
    void runCompare()
  }
  function onRawFocus(side: Side) { rawFocusPushed[side] = false }
  function onRawInput(side: Side, value: string) {
    if (!rawFocusPushed[side]) { pushUndo(); rawFocusPushed[side] = true }
    S[side].text = value
    S[side].dirty = true
    d.scheduleCompare()
  }
  async function pasteInto(side: Side) {
    if (!guardSide(side)) return
    let text: string | null = null
    try { text = await api.readClipboardText() } catch { text = null }
    if (text === null) {
      text = await promptDialog(side === 'left' ? L('请按 Ctrl+V 粘贴左侧文本：', 'Press Ctrl+V to paste Left text below:') : L('请按 Ctrl+V 粘贴右侧文本：', 'Press Ctrl+V to paste Right text below:'),
        { title: L('从剪贴板粘贴', 'Paste from Clipboard'), multiline: true })
      if (text === null) return
    }
    if (!text) { notify(L('剪贴板内容为空', 'Clipboard is empty'), 'info'); return }
    pushUndo()
    const s = S[side]
    s.text = text
    if (!s.path.trim()) s.label = side === 'left' ? L('剪贴板 (左)', 'Clipboard (Left)') : L('剪贴板 (右)', 'Clipboard (Right)')
    s.language = guessLanguage(s.path || s.label, text)
    s.dirty = !!s.path.trim()
    void runCompare()
    const n = text.split('\n').length
    notify(side === 'left' ? L(`已粘贴到左侧 (${n} 行)`, `Pasted to Left (${n} lines)`) : L(`已粘贴到右侧 (${n} 行)`, `Pasted to Right (${n} lines)`), 'success')
  }
  function swap() {
    if (busy.value) return
    pushUndo()
    inline.value = null
    const keys: Array<keyof SideState> = ['path', 'label', 'text', 'encoding', 'loadedEncoding', 'eol', 'bom', 'language', 'sourceFormat', 'note', 'dirty', 'invalidBytes', 'foundEol', 'origins']
    for (const k of keys) { const a = S.left[k]; (S.left as unknown as Record<string, unknown>)[k] = S.right[k]; (S.right as unknown as Record<string, unknown>)[k] = a }
    bookmarks.value = bookmarks.value.map((b) => ({ side: other(b.side), line: b.line }))
    d.pathsChanged()
    void runCompare()
  }
  function clearAll() {
    if (d.isBlank()) return
    pushUndo()
    inline.value = null
    for (const side of SIDES) Object.assign(S[side], { text: '', path: '', label: '', language: 'plaintext', sourceFormat: '', note: '', dirty: false, invalidBytes: 0, foundEol: 'LF', origins: null })
    bookmarks.value = []
    d.cleared()
    d.pathsChanged()
    void runCompare()
    notify(L('已清空两侧对比内容（可点击撤销恢复）', 'Cleared both sides (click Undo to restore)'), 'info')
  }
  function chooseEol(side: Side, eol: string) {
    S[side].eol = eol
    S[side].foundEol = eol
    if (!S[side].locked) S[side].dirty = true
  }
  return { inline, toggleLock, copyHunkTo, copyLineTo, copyAll, startInline, commitInlineEdit, onRawFocus, onRawInput, pasteInto, swap, clearAll, chooseEol }
}
