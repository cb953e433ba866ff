import { onBeforeUnmount, reactive, shallowRef, type Ref } from 'vue'
import type { useVirtualList } from '../../core/useVirtualList'
import { firstHunkEndingAtOrAfter, hunkBands, ribbonKind, ribbonShape, type DisplayItem, type UnifiedItem } from './display'
import type { RibbonPath, RibbonState } from './RibbonLayer.vue'
import type { DiffHunk, DiffRow } from './types'

export interface RibbonSource {
  stage: Ref<HTMLElement | null>
  list: ReturnType<typeof useVirtualList>
  items: Ref<Array<DisplayItem | UnifiedItem>>
  rowItem: Ref<Int32Array>
  rows: Ref<DiffRow[]>
  hunks: Ref<DiffHunk[]>
  activeHunk: Ref<number>
  hoveredHunk: Ref<number | null | undefined>
  // The middle column the ribbons span, looked up in the stage.
  midSelector: string
  // True while there is nothing to join (no result, unified mode, raw editing).
  off: () => boolean
}

// The ribbons between the two sides and the overview strip's view box, redrawn once a frame at most.
export function useRibbons(src: RibbonSource) {
  const paths = shallowRef<RibbonPath[]>([])
  const box = reactive({ left: 0, width: 44, height: 0 })
  const state: RibbonState = { paths, box }
  const viewport = reactive({ top: 0, height: 100 })
  let frame = 0
  let sig = ''
  function schedule() {
    if (frame) return
    frame = requestAnimationFrame(() => { frame = 0; draw() })
  }
  function draw() {
    const el = src.stage.value
    if (!el) return
    const { list, items, rowItem, rows, hunks } = src
    const total = Math.max(el.scrollHeight, list.totalHeight.value)
    viewport.top = total ? (el.scrollTop / total) * 100 : 0
    viewport.height = total ? Math.min(100, Math.max(4, (el.clientHeight / total) * 100)) : 100
    const mid = el.querySelector<HTMLElement>(src.midSelector)
    const clear = () => { sig = ''; paths.value = [] }
    if (src.off() || !mid) return clear()
    box.left = mid.offsetLeft
    box.width = Math.max(1, mid.offsetWidth)
    box.height = el.clientHeight
    const h = el.clientHeight
    const { start, end } = list.range.value
    if (end <= start) return clear()
    const rowAt = (i: number, last: boolean) => { const it = items.value[i]; return it?.type === 'fold' ? (last ? it.lastRow : it.firstRow) : it && 'row' in it ? it.row : -1 }
    const firstRow = rowAt(start, false), lastRow = rowAt(end - 1, true)
    const top = (r: number) => { const i = rowItem.value[r]; return i < 0 ? null : list.offsetOf(i) - el.scrollTop }
    const bottom = (r: number) => { const i = rowItem.value[r]; return i < 0 ? null : list.offsetOf(i) + list.heightOf(i) - el.scrollTop }
    const out: RibbonPath[] = []
    for (let k = firstHunkEndingAtOrAfter(hunks.value, firstRow); k < hunks.value.length && hunks.value[k].startRow <= lastRow; k++) {
      const hk = hunks.value[k]
      const b = hunkBands(hk, rows.value, top, bottom)
      if (!b) continue
      const lo = Math.min(b.left.top, b.right.top), hi = Math.max(b.left.bottom, b.right.bottom)
      if (hi < -24 || lo > h + 24) continue
      out.push({ id: hk.id, kind: ribbonKind(hk), strong: k === src.activeHunk.value || hk.id === src.hoveredHunk.value, ...ribbonShape(b.left, b.right, box.width, h) })
    }
    // Same paths as last time: keep the old array so the layer does not redraw.
    const s = out.map((x) => x.fill + (x.strong ? '!' : '')).join('|') + `@${box.left},${box.width},${box.height}`
    if (s !== sig) { sig = s; paths.value = out }
  }
  // A click on the overview strip scrolls to the same fraction of the list.
  function jumpTo(e: MouseEvent) {
    const r = (e.currentTarget as HTMLElement).getBoundingClientRect()
    const f = Math.min(1, Math.max(0, (e.clientY - r.top) / Math.max(1, r.height)))
    src.list.scrollToIndex(Math.floor(f * Math.max(0, src.items.value.length - 1)), 'center', false)
    schedule()
  }
  onBeforeUnmount(() => { if (frame) cancelAnimationFrame(frame) })
  return { state, viewport, schedule, jumpTo }
}
