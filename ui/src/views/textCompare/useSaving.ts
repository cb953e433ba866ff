import * as api from '../../core/api'
import { saveAskingOverInvalidBytes } from '../../core/invalidBytes'
import { baseName, documentTextFileName, isDocumentPath } from '../../core/highlight'
import { pickLocaleText as L, translate } from '../../i18n'
import { isVirtualPath, saveDefaultName, saveEncoding, withBomFor, type Side } from './edits'
import { errText, type Notify, type Sides } from './useSides'

export interface SavingDeps {
  S: Sides
  // A window of a larger file is never written back over the whole file.
  windowOn: () => boolean
  notify: Notify
  pathsChanged: () => void
  // Before the write: the unsaved text goes to the drafts now, so a save that never answers loses nothing.
  saving: () => void
  saved: () => void
}

// Writing a side back: to its own file, or through a dialog for new, virtual and extracted-document sides.
export function useSaving(d: SavingDeps) {
  const { S, notify } = d
  async function saveSide(side: Side, saveAs = false) {
    const s = S[side]
    if (d.windowOn()) return
    const extracted = !!s.sourceFormat
    if (extracted) saveAs = true
    let target = saveAs ? '' : s.path.trim()
    const virtual = isVirtualPath(s.path.trim())
    const needDialog = saveAs || !target || virtual || isDocumentPath(target)
    let chosen = false
    if (needDialog) {
      const title = saveAs || virtual ? (side === 'left' ? L('另存为左侧文件', 'Save Left File As') : L('另存为右侧文件', 'Save Right File As'))
        : (side === 'left' ? L('保存左侧文件', 'Save Left File') : L('保存右侧文件', 'Save Right File'))
      let picked: string | null
      try {
        picked = await api.saveFileDialog(title, saveDefaultName(side, s.path, s.label, extracted, documentTextFileName, baseName), '', [])
      } catch (e) { notify(errText(e), 'error'); return }
      if (!picked) {
        if (!saveAs) notify(virtual ? L('只读虚拟路径不可直接覆盖，已取消另存为', 'Virtual read-only path cannot be overwritten; Save As cancelled') : L('请先指定保存文件路径', 'Please specify a save file path'), 'info')
        return
      }
      target = picked
      chosen = true
    }
    if (isDocumentPath(target)) { notify(translate('docOverwriteBlocked'), 'error'); return }
    if (s.dirty) d.saving()
    // What the file will hold: edits made while the save runs are not in it.
    const sent = { text: s.text, eol: s.eol, encoding: s.encoding }
    try {
      // A file read with mixed line ends keeps each unchanged line's own until the user picks a style.
      const eol = s.foundEol === 'MIXED' && s.eol === 'LF' ? 'MIXED' : s.eol
      // Save As keeps the bytes of the file the side was read from.
      const from = s.path.trim() && !virtual && !extracted ? s.path.trim() : undefined
      const res = await saveAskingOverInvalidBytes((allowInvalidBytes) =>
        api.saveTextFile(target, s.text, saveEncoding(s.encoding), eol, withBomFor(s.encoding, s.bom), { keepBytesOf: from, allowInvalidBytes })) as Record<string, unknown> | null
      if (res === null) return
      const saved = String(res?.path ?? target)
      if (chosen) { s.path = saved; s.label = ''; d.pathsChanged() }
      // Only what the native side confirmed counts as saved; later edits stay unsaved, and in the drafts.
      if (s.text === sent.text && s.eol === sent.eol && s.encoding === sent.encoding) s.dirty = false
      s.sourceFormat = isDocumentPath(saved) ? s.sourceFormat : ''
      if (!s.sourceFormat) { s.note = ''; if (extracted) s.locked = false }
      s.bom = !!res?.hasBom
      s.loadedEncoding = s.encoding
      d.saved()
      notify(L(`已保存 ${baseName(saved)} (${s.encoding} / ${s.eol})`, `Saved ${baseName(saved)} (${s.encoding} / ${s.eol})`), 'success')
    } catch (e) { notify(errText(e), 'error') }
  }
  async function saveDirty() {
    if (S.left.dirty) await saveSide('left')
    if (S.right.dirty) await saveSide('right')
  }
  return { saveSide, saveDirty }
}
