import { reactive } from 'vue'
import * as api from '../../core/api'
import { isDesktopHost } from '../../core/host'
import { translate } from '../../i18n'
import { SIDES, errText, type Notify, type Sides } from './useSides'

export interface WindowState { on: boolean; index: number; total: number; lines: number; leftStart: number; rightStart: number; typed: string; scanning: boolean }
interface WindowMeta { encoding: string; hasBom: boolean; lineEnding: string; language: string }

export interface LargeChunkDeps {
  S: Sides
  alive: () => boolean
  notify: Notify
  runCompare: () => Promise<void>
  // A window replaces both texts: what belonged to the old ones (anchors, an open inline edit) goes.
  opened: () => void
  // After the window's compare: back to its first row.
  shown: () => void
}

// Files too large to read whole are compared one window of lines at a time (desktop host only).
export function useLargeChunk(d: LargeChunkDeps) {
  const { S } = d
  const desktop = isDesktopHost()
  const win = reactive<WindowState>({ on: false, index: 0, total: 1, lines: 2000, leftStart: 1, rightStart: 1, typed: '1', scanning: false })
  const windowable = () => desktop && !!S.left.path.trim() && !!S.right.path.trim()
  function resetWindow() {
    win.on = false
    win.index = 0
    win.total = 1
    win.leftStart = 1
    win.rightStart = 1
  }
  async function openLargeWindow(index: number) {
    if (!windowable()) return
    try {
      const pair = await api.readLargeTextWindow(S.left.path.trim(), S.right.path.trim(), Math.max(0, index), win.lines) as Record<string, unknown>
      if (!d.alive()) return
      win.on = true
      win.index = Number(pair.windowIndex)
      win.total = Number(pair.totalWindows)
      win.lines = Number(pair.linesPerWindow) || win.lines
      win.leftStart = Number(pair.leftStartLine)
      win.rightStart = Number(pair.rightStartLine)
      win.typed = String(win.index + 1)
      d.opened()
      for (const side of SIDES) {
        const meta = pair[side === 'left' ? 'leftMeta' : 'rightMeta'] as WindowMeta
        const s = S[side]
        s.text = String(pair[side === 'left' ? 'leftContent' : 'rightContent'] ?? '')
        s.sourceFormat = ''
        s.note = ''
        s.locked = true
        s.encoding = meta.encoding === 'UTF-8' && meta.hasBom ? 'UTF-8 BOM' : meta.encoding
        s.loadedEncoding = s.encoding
        s.eol = meta.lineEnding === 'MIXED' ? 'LF' : meta.lineEnding
        s.bom = meta.hasBom
        s.language = meta.language
        s.dirty = false
      }
      await d.runCompare()
      d.shown()
    } catch (e) { d.notify(errText(e), 'error') }
  }
  async function nextDiffWindow() {
    if (win.scanning || win.index >= win.total - 1) return
    win.scanning = true
    try {
      const n = await api.findNextLargeTextDiffWindow(S.left.path.trim(), S.right.path.trim(), win.index, win.lines)
      if (n === null || n === undefined) d.notify(translate('largeChunkNoMoreDiff'), 'info')
      else await openLargeWindow(Number(n))
    } catch (e) { d.notify(errText(e), 'error') } finally { win.scanning = false }
  }
  function jumpWindow() {
    const n = Number(win.typed)
    if (!Number.isFinite(n) || win.typed.trim() === '') return
    void openLargeWindow(Math.min(win.total, Math.max(1, Math.round(n))) - 1)
  }
  return { win, windowable, resetWindow, openLargeWindow, nextDiffWindow, jumpWindow }
}
