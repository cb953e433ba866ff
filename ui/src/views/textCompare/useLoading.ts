import { ref, type ShallowRef } from 'vue'
import * as api from '../../core/api'
import { isHarmonyHost } from '../../core/host'
import { confirmDialog, promptDialog } from '../../core/dialogs'
import { baseName, isDocumentPath } from '../../core/highlight'
import { guessLanguage } from '../../components/diff/display'
import { pickLocaleText as L } from '../../i18n'
import type { TextDiffResult } from '../../components/diff/types'
import { isLocalTooLarge, type Side } from './edits'
import { errText, type Notify, type Sides } from './useSides'
import { takeTextReads } from './handoffReads'
import { ownOrigins } from './lineOrigins'

export interface LoadingDeps {
  S: Sides
  result: ShallowRef<TextDiffResult | null>
  alive: () => boolean
  notify: Notify
  runCompare: () => Promise<void>
  emitStatus: () => void
  discardCheck: (which: Side | 'both') => Promise<boolean>
  // A side was read: the window mode and an open inline edit end, the draft check starts again.
  read: () => void
  draftCheck: () => void
  // Too large to read whole: offer the pair one window at a time, where the host can.
  windowable: () => boolean
  openLargeWindow: (index: number) => Promise<void>
  pathsChanged: () => void
  openTab: (kind: string, left: string, right: string) => void
}

// Reading a side from disk (encrypted PDFs, very large files, a chosen encoding) and the buttons that ask for it.
export function useLoading(d: LoadingDeps) {
  const { S, notify } = d
  const loading = ref(0)
  async function loadSide(side: Side, encodingOverride: string | null = null, quiet = false, chosenLabel = ''): Promise<boolean> {
    const path = S[side].path.trim()
    if (!path) return false
    if (isHarmonyHost() && !(await harmonySizeOk(path))) return false
    loading.value++
    try { return await readSide(side, path, encodingOverride, quiet, chosenLabel) } finally { loading.value-- }
  }
  // Reads started when the pair was handed to the window; each serves the first plain read of its path once.
  let handedReads: ReturnType<typeof takeTextReads> = new Map()
  function takeHandedRead(path: string, plain: boolean) {
    const read = plain ? handedReads.get(path) : undefined
    handedReads.delete(path)
    return read ?? null
  }
  /** Runs the view's first loads with the reads the hand-off started; later loads read anew. */
  async function firstLoads(run: () => Promise<unknown>) {
    handedReads = takeTextReads()
    try { await run() } finally { handedReads = new Map() }
  }
  async function readSide(side: Side, path: string, encodingOverride: string | null, quiet: boolean, chosenLabel: string): Promise<boolean> {
    let password: string | null = null
    for (let attempt = 0; attempt < 3; attempt++) {
      try {
        const doc = await (takeHandedRead(path, attempt === 0 && encodingOverride === null) ?? api.readTextFile(path, encodingOverride, password)) as Record<string, unknown>
        if (!d.alive()) return false
        S[side].error = ''
        S[side].readError = ''
        d.read()
        const s = S[side]
        s.text = String(doc.content ?? '')
        s.sourceFormat = String(doc.sourceFormat ?? '')
        s.note = String(doc.extractionNote ?? '')
        s.locked = !!doc.readOnly || !!s.sourceFormat
        const enc = String(doc.encoding ?? 'UTF-8')
        // A label the user chose stands, so plain "UTF-8" stays plain even for a file read with a mark.
        s.encoding = chosenLabel || (enc === 'UTF-8' && doc.hasBom ? 'UTF-8 BOM' : enc)
        s.loadedEncoding = s.encoding
        s.eol = doc.lineEnding === 'MIXED' ? 'LF' : String(doc.lineEnding ?? 'LF')
        s.foundEol = String(doc.lineEnding ?? 'LF')
        s.invalidBytes = Number(doc.invalidByteCount ?? 0) || 0
        s.bom = !!doc.hasBom
        s.language = String(doc.language ?? 'plaintext')
        s.label = ''
        s.dirty = false
        // Extracted text has no lines of the file's own.
        s.origins = s.sourceFormat ? null : ownOrigins(s.text)
        if (!quiet) {
          d.pathsChanged()
          await d.runCompare()
          d.draftCheck()
        }
        return true
      } catch (e) {
        const msg = errText(e)
        if (d.windowable() && isLocalTooLarge(msg, path, isDocumentPath)) {
          await d.openLargeWindow(0)
          return false
        }
        if (msg.includes('[PARAVONIX_PDF_ENCRYPTED]') && attempt < 2) {
          const name = baseName(path)
          const entered = await promptDialog(attempt === 0
            ? L(`PDF 文件「${name}」已加密，请输入打开密码：`, `PDF "${name}" is encrypted. Enter its password to unlock:`)
            : L(`密码不正确，请重新输入「${name}」的打开密码：`, `Incorrect password. Re-enter password for "${name}":`),
          { title: L('输入 PDF 解密密码', 'Encrypted PDF Password'), placeholder: L('请输入 PDF 密码', 'Enter PDF password'), confirmText: L('解密并打开', 'Unlock & Open'), masked: true })
          if (entered === null) return false
          password = entered
          continue
        }
        if (msg.includes('[PARAVONIX_PDF_ENCRYPTED]')) return false
        const s = S[side]
        // A side that holds a text keeps it, its edits and the rows: the failed read is said on that side.
        if (s.text || s.dirty) {
          s.readError = msg
          notify(msg, 'error')
          return false
        }
        // An unread side is no empty text: nothing is compared against it until it reads.
        s.language = 'plaintext'; s.sourceFormat = ''; s.note = ''
        s.error = msg
        d.result.value = null
        d.emitStatus()
        notify(msg, 'error')
        return false
      }
    }
    return false
  }

  // The HarmonyOS host has no window mode: very large files are offered to the hex view instead.
  async function harmonySizeOk(path: string): Promise<boolean> {
    const size = api.hostFileSize(path)
    if (size === null) return true
    const mb = (size / 1048576).toFixed(1)
    const name = baseName(path)
    if (size > 64 * 1048576) {
      const ok = await confirmDialog(L(`文件「${name}」体积为 ${mb} MB，超出文本对比上限（64 MB）。\n是否改用「十六进制对比」打开以流畅查看大文件？`,
        `"${name}" is ${mb} MB, exceeding the 64 MB text compare limit.\nOpen in Hex Compare instead?`), { title: L('文件过大', 'File Too Large'), confirmText: L('用十六进制对比打开', 'Open in Hex Compare') })
      if (ok) d.openTab('hexCompare', S.left.path, S.right.path)
      return false
    }
    if (size > 20 * 1048576) {
      return confirmDialog(L(`文件「${name}」较大（${mb} MB），直接作为文本载入可能较慢。\n是否继续以文本模式打开？`,
        `"${name}" is large (${mb} MB) and may load slowly as text.\nContinue opening in Text Compare?`), { title: L('大文本文件提示', 'Large Text File'), confirmText: L('继续打开', 'Continue') })
    }
    return true
  }

  async function browse(side: Side) {
    if (!(await d.discardCheck(side))) return
    try {
      const p = await api.pickFile(side === 'left' ? L('选择左侧文件', 'Select Left File') : L('选择右侧文件', 'Select Right File'))
      if (!p) return
      S[side].path = p
      S[side].label = ''
      S[side].language = guessLanguage(p, '')
      await loadSide(side)
    } catch (e) { notify(errText(e), 'error') }
  }
  async function reload(side: Side) {
    if (!S[side].path.trim()) { notify(L('该侧尚未关联本地文件', 'No file path loaded on this side'), 'info'); return }
    if (S[side].dirty) {
      const ok = await confirmDialog(side === 'left' ? L('重新从磁盘载入左侧文件将丢弃未保存修改，确定继续？', 'Reloading Left from disk will discard unsaved edits. Continue?')
        : L('重新从磁盘载入右侧文件将丢弃未保存修改，确定继续？', 'Reloading Right from disk will discard unsaved edits. Continue?'), { title: L('重新载入确认', 'Confirm Reload'), danger: true })
      if (!ok) return
    }
    if (await loadSide(side)) notify(L('已从磁盘重新载入', 'Reloaded from disk'), 'success')
  }
  async function chooseEncoding(side: Side, label: string) {
    if (!S[side].path.trim()) { S[side].encoding = label; S[side].dirty = true; return }
    if (!(await d.discardCheck(side))) { S[side].encoding = S[side].loadedEncoding; return }
    S[side].encoding = label
    await loadSide(side, label === 'UTF-8 BOM' ? 'UTF-8' : label, false, label)
  }
  return { loading, loadSide, firstLoads, browse, reload, chooseEncoding }
}
