import { computed, nextTick, onBeforeUnmount, reactive, ref, watch, type Ref, type ShallowRef } from 'vue'
import * as api from '../../core/api'
import { countLines } from '../../core/highlight'
import { currentLocale, displayErrorText, pickLocaleText as L, translate } from '../../i18n'
import { ensureMovedBlocks } from '../../components/diff/movedBlocks'
import { optionsFromDefaults, defaultsPayload, patternList } from '../../components/diff/options'
import type { TextDiffOptions, TextDiffResult } from '../../components/diff/types'
import { concatResults, dropSentinel, segmentTexts, segmentsFor, shiftWindow, splitLines, type Anchor } from './piecewise'
import { statusText, type Bookmark } from './edits'
import type { WindowState } from './useLargeChunk'
import { SIDES, errText, type Notify, type Sides } from './useSides'
import { takeHandedCompare } from './handoffReads'

export interface CompareDeps {
  S: Sides
  result: ShallowRef<TextDiffResult | null>
  defaults: Record<string, unknown> | undefined
  win: WindowState
  anchors: Ref<Anchor[]>
  bookmarks: Ref<Bookmark[]>
  activeRow: Ref<number>
  activeHunk: Ref<number>
  alive: () => boolean
  isBlank: () => boolean
  notify: Notify
  status: (text: string) => void
  defaultsChanged: (o: Record<string, unknown>) => void
  // Runs a tick after a new result is in: the list and ribbons follow it.
  drawn: () => void
}

// One compare of the two texts at a time (a later one wins), with the rules bar's options and the status line.
export function useCompare(d: CompareDeps) {
  const { S, result } = d
  const options = reactive<TextDiffOptions>(optionsFromDefaults(d.defaults, false))
  const patternField = ref('')
  const lastError = ref('')
  const busy = ref(false)
  const comparesDone = ref(0)
  let compareCounter = 0
  let compareTimer: ReturnType<typeof setTimeout> | null = null

  function effectiveOptions(): TextDiffOptions {
    return { ...options, unimportantRegexes: patternList(patternField.value) }
  }
  async function diffOnce(left: string, right: string, o: TextDiffOptions) {
    return await (takeHandedCompare(left, right, o) ?? api.diffTexts(left, right, o)) as TextDiffResult
  }
  async function runCompare() {
    const my = ++compareCounter
    lastError.value = ''
    if (sideErrors.value.length) {
      result.value = null
      busy.value = false
      emitStatus()
      return
    }
    busy.value = true
    const o = effectiveOptions()
    try {
      let r: TextDiffResult
      if (!d.win.on && d.anchors.value.length) {
        const segs = segmentsFor(splitLines(S.left.text), splitLines(S.right.text), d.anchors.value)
        const parts = []
        for (const seg of segs) {
          const tx = segmentTexts(seg)
          let res = await diffOnce(tx.left, tx.right, o)
          if (tx.sentinel) res = dropSentinel(res)
          parts.push({ seg, result: res })
          if (my !== compareCounter) return
        }
        r = concatResults(parts)
      } else r = await diffOnce(S.left.text, S.right.text, o)
      if (my !== compareCounter || !d.alive()) return
      ensureMovedBlocks(r, o)
      if (d.win.on) shiftWindow(r, d.win.leftStart, d.win.rightStart)
      result.value = r
      comparesDone.value++
      const bookmarks = d.bookmarks
      if (bookmarks.value.length) {
        const leftNos = new Set<number>(), rightNos = new Set<number>()
        for (const row of r.rows) { if (row.leftLineNo != null) leftNos.add(row.leftLineNo); if (row.rightLineNo != null) rightNos.add(row.rightLineNo) }
        bookmarks.value = bookmarks.value.filter((b) => (b.side === 'left' ? leftNos : rightNos).has(b.line))
      }
      if (d.activeRow.value >= r.rows.length) d.activeRow.value = Math.max(0, r.rows.length - 1)
      if (d.activeHunk.value >= r.hunks.length) d.activeHunk.value = r.hunks.length - 1
      emitStatus()
      await nextTick()
      d.drawn()
    } catch (e) {
      if (my !== compareCounter) return
      lastError.value = errText(e)
      d.notify(lastError.value, 'error')
    } finally {
      if (my === compareCounter) busy.value = false
    }
  }
  // An empty tab shows the host's "ready" line rather than a count of nothing.
  const sideErrors = computed(() => SIDES.filter((side) => S[side].error)
    .map((side) => ({ side, text: `${side === 'left' ? L('左侧无法读取', 'Left cannot be read') : L('右侧无法读取', 'Right cannot be read')}: ${displayErrorText(S[side].error)}` })))
  for (const side of SIDES) {
    watch(() => [S[side].text, S[side].path.trim() === ''], ([text, noPath]) => { if ((text || noPath) && S[side].error) { S[side].error = ''; void runCompare() } })
  }
  function emitStatus() {
    const r = result.value
    if (sideErrors.value.length) { d.status(sideErrors.value.map((x) => x.text).join(' · ')); return }
    if (d.isBlank()) d.status(translate('ready'))
    else if (r) d.status(statusText(r.stats, r.movedBlocks?.length ?? 0, currentLocale.value.startsWith('zh')))
  }
  watch(currentLocale, emitStatus)
  function scheduleCompare() {
    if (compareTimer) clearTimeout(compareTimer)
    const big = countLines(S.left.text) + countLines(S.right.text) > 10000
    compareTimer = setTimeout(() => { compareTimer = null; void runCompare() }, big ? 360 : 140)
  }
  function optionChanged() {
    d.defaultsChanged(defaultsPayload(options))
    void runCompare()
  }
  onBeforeUnmount(() => { if (compareTimer) clearTimeout(compareTimer) })
  return { options, patternField, lastError, busy, comparesDone, sideErrors, effectiveOptions, runCompare, emitStatus, scheduleCompare, optionChanged }
}
