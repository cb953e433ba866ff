import { computed, nextTick, onBeforeUnmount, reactive, ref, watch, type Ref } from 'vue'
import { showSymbols } from '../../components/diff/display'
import { pickLocaleText as L, translate } from '../../i18n'
import type { DiffRow } from '../../components/diff/types'
import type { Side } from './edits'
import { buildPattern, findMatches, replaceAllIn, replaceAt, type Match } from './find'
import type { TextChangeDeps } from './useSides'

export interface FindDeps extends TextChangeDeps {
  rows: Ref<DiffRow[]>
  activeRow: Ref<number>
  busy: Ref<boolean>
  // Whitespace shown as symbols: a plain query is looked for in that form too.
  symbols: Ref<boolean>
  // The bar's two fields, for focus.
  findInput: Ref<HTMLInputElement | null>
  replaceInput: Ref<HTMLInputElement | null>
  goToRow: (r: number) => void
  guardSide: (side: Side) => boolean
}

// The find bar: matches over both sides' rows, stepping through them, replacing on one side.
export function useFindReplace(d: FindDeps) {
  const { S, rows, activeRow, busy, goToRow, guardSide, notify } = d
  const findOpen = ref(false)
  const find = reactive({ typed: '', query: '', matchCase: false, wholeWord: false, regex: false, replacement: '', side: 'right' as Side, current: -1 })
  const { findInput, replaceInput } = d
  let findTimer: ReturnType<typeof setTimeout> | null = null
  const pattern = computed(() => buildPattern(find.query, find))
  const matches = computed<{ list: Match[]; capped: boolean }>(() => (pattern.value.re ? findMatches(rows.value, pattern.value.re) : { list: [], capped: false }))
  const matchRows = computed(() => new Set(matches.value.list.map((m) => m.row)))
  /** The pattern the rows are marked with. */
  const findRe = computed<RegExp | null>(() => (d.symbols.value && !find.regex && find.query ? buildPattern(showSymbols(find.query), find).re : pattern.value.re))
  watch(() => find.typed, (v) => {
    if (findTimer) clearTimeout(findTimer)
    if (!v) { find.query = ''; find.current = -1; return }
    findTimer = setTimeout(() => { find.query = v }, rows.value.length > 5000 ? 150 : 60)
  })
  watch(() => [find.query, find.matchCase, find.wholeWord, find.regex], () => {
    const ms = matches.value.list
    if (!ms.length) { find.current = -1; return }
    const i = ms.findIndex((m) => m.row >= activeRow.value)
    find.current = i < 0 ? 0 : i
    if (findOpen.value && document.activeElement !== replaceInput.value) goToRow(ms[find.current].row)
  })
  onBeforeUnmount(() => { if (findTimer) clearTimeout(findTimer) })
  function openFind(focusReplace = false) {
    findOpen.value = true
    nextTick(() => {
      const el = focusReplace && find.typed ? replaceInput.value : findInput.value
      el?.focus()
      el?.select()
    })
  }
  function takeQueryNow(): boolean {
    if (findTimer) clearTimeout(findTimer)
    find.query = find.typed
    if (pattern.value.error) { notify(`${translate('findInvalidRegex')}: ${pattern.value.error}`, 'error'); return false }
    return true
  }
  const notFound = () => notify(L(`未找到 "${find.typed}"`, `Not found: "${find.typed}"`), 'info')
  function findStep(dir: number) {
    if (!takeQueryNow()) return
    const ms = matches.value.list
    if (!ms.length) { notFound(); return }
    if (find.current >= 0 && find.current < ms.length) find.current = (find.current + dir + ms.length) % ms.length
    else if (dir > 0) { const i = ms.findIndex((m) => m.row >= activeRow.value); find.current = i < 0 ? 0 : i }
    else { let i = -1; ms.forEach((m, k) => { if (m.row <= activeRow.value) i = k }); find.current = i < 0 ? ms.length - 1 : i }
    goToRow(ms[find.current].row)
  }
  const sideNotFound = (side: Side, all: boolean) => side === 'left'
    ? L(`左侧未找到 "${find.typed}"${all ? '，未作修改' : ''}`, `No matches for "${find.typed}" on Left`)
    : L(`右侧未找到 "${find.typed}"${all ? '，未作修改' : ''}`, `No matches for "${find.typed}" on Right`)
  async function replaceOne(andNext: boolean) {
    const side = find.side
    if (busy.value || !guardSide(side)) return
    if (!takeQueryNow()) return
    const ms = matches.value.list
    if (!ms.length) { notFound(); return }
    let cur = find.current >= 0 ? find.current : 0
    if (ms[cur]?.side !== side) {
      let k = -1
      for (let j = 0; j < ms.length; j++) { const idx = (cur + j) % ms.length; if (ms[idx].side === side) { k = idx; break } }
      if (k < 0) { notify(sideNotFound(side, false), 'info'); return }
      cur = k
    }
    const m = ms[cur]
    const re = pattern.value.re!
    d.pushUndo()
    const r = replaceAt(S[side].text, m, re, find.replacement, find.regex)
    S[side].text = r.text
    S[side].dirty = true
    await d.runCompare()
    const after = matches.value.list
    let next = after.findIndex((x) => x.side === side && ((x.line === m.line && x.start >= r.newEnd) || x.line > m.line))
    if (next < 0) next = after.findIndex((x) => x.side === side)
    if (next < 0) next = after.length - 1
    find.current = next
    if (andNext && next >= 0) goToRow(after[next].row)
  }
  function replaceAll(side: Side) {
    if (busy.value || !guardSide(side)) return
    if (!takeQueryNow()) return
    const re = pattern.value.re
    if (!re) return
    const r = replaceAllIn(S[side].text, re, find.replacement, find.regex)
    if (!r.count) { notify(sideNotFound(side, true), 'info'); return }
    d.pushUndo()
    S[side].text = r.text
    S[side].dirty = true
    void d.runCompare()
    notify(side === 'left' ? L(`已在左侧替换 ${r.count} 处`, `Replaced ${r.count} occurrence(s) on Left`) : L(`已在右侧替换 ${r.count} 处`, `Replaced ${r.count} occurrence(s) on Right`), 'success')
  }
  const counterText = computed(() => {
    const ms = matches.value
    if (!ms.list.length) return '0 / 0'
    return `${find.current + 1} / ${ms.capped ? '50000+' : ms.list.length}`
  })
  return { findOpen, find, pattern, matches, matchRows, findRe, counterText, openFind, findStep, replaceOne, replaceAll }
}
