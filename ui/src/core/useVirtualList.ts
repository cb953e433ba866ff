import { getCurrentInstance, onBeforeUnmount, ref, shallowRef, computed, type Ref } from 'vue'

export interface VirtualListOptions {
  scroller: Ref<HTMLElement | null>
  count: () => number
  estimate: (index: number) => number
  measure: () => boolean
  headerOffset?: () => number
  overscan?: number
}

export function useVirtualList(opts: VirtualListOptions) {
  const overscan = opts.overscan ?? 16
  const header = () => (opts.headerOffset ? opts.headerOffset() : 0)
  const range = ref({ start: 0, end: 0 })
  const totalHeight = ref(0)
  const paddingTop = ref(0)
  const layoutVersion = ref(0)
  const heights = shallowRef(new Float64Array(0))
  let offsets = new Float64Array(1)
  const measured = new Map<number, number>()
  let rowCount = 0
  let frame = 0
  let lastWidth = -1

  function rebuildOffsets() {
    offsets = new Float64Array(rowCount + 1)
    const h = heights.value
    for (let i = 0; i < rowCount; i++) offsets[i + 1] = offsets[i] + h[i]
    totalHeight.value = offsets[rowCount]
  }

  function rebuild(keepMeasured = false) {
    rowCount = Math.max(0, Math.floor(opts.count()))
    if (!keepMeasured) measured.clear()
    const h = new Float64Array(rowCount)
    if (measured.size === 0) for (let i = 0; i < rowCount; i++) h[i] = Math.max(1, opts.estimate(i))
    else for (let i = 0; i < rowCount; i++) h[i] = measured.get(i) ?? Math.max(1, opts.estimate(i))
    heights.value = h
    rebuildOffsets()
    layoutVersion.value++
    updateRange(true)
  }

  function offsetOf(i: number): number {
    if (i <= 0) return 0
    if (i >= rowCount) return totalHeight.value
    return offsets[i]
  }
  function heightOf(i: number): number {
    return i >= 0 && i < rowCount ? heights.value[i] : 0
  }
  function indexAt(y: number): number {
    if (rowCount === 0) return -1
    if (y <= 0) return 0
    if (y >= totalHeight.value) return rowCount - 1
    let lo = 0
    let hi = rowCount - 1
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1
      if (offsets[mid] <= y) lo = mid
      else hi = mid - 1
    }
    return lo
  }

  function updateRange(force = false) {
    const el = opts.scroller.value
    if (!el || rowCount === 0) {
      range.value = { start: 0, end: 0 }
      paddingTop.value = 0
      return
    }
    const top = Math.max(0, el.scrollTop - header())
    const viewport = el.clientHeight || 800
    const first = indexAt(top)
    const last = indexAt(top + viewport)
    const start = Math.max(0, first - overscan)
    const end = Math.min(rowCount, last + overscan + 1)
    if (force || start !== range.value.start || end !== range.value.end) range.value = { start, end }
    paddingTop.value = offsetOf(start)
  }

  function onScroll() {
    if (frame) return
    frame = requestAnimationFrame(() => {
      frame = 0
      updateRange()
    })
  }

  function measureNow(): boolean {
    const el = opts.scroller.value
    if (!el) return false
    const measuring = opts.measure()
    if (measuring && lastWidth !== -1 && el.clientWidth !== lastWidth) measured.clear()
    lastWidth = el.clientWidth
    if (!measuring) return false
    let changed = false
    const h = heights.value
    el.querySelectorAll<HTMLElement>('[data-vi]').forEach((row) => {
      const i = Number(row.dataset.vi)
      if (!Number.isInteger(i) || i < 0 || i >= rowCount) return
      const mh = row.getBoundingClientRect().height
      if (mh > 0) {
        measured.set(i, mh)
        if (Math.abs(mh - h[i]) > 0.5) changed = true
      }
    })
    if (!changed) return false
    const top = Math.max(0, el.scrollTop - header())
    const anchor = indexAt(top)
    const within = top - offsetOf(anchor)
    for (const [i, mh] of measured) if (i < rowCount) h[i] = mh
    rebuildOffsets()
    const target = offsetOf(anchor) + Math.min(within, heightOf(anchor)) + header()
    if (Math.abs(el.scrollTop - target) > 0.5) el.scrollTop = target
    layoutVersion.value++
    updateRange()
    return true
  }

  function scrollToIndex(i: number, align: 'center' | 'nearest' | 'start' = 'center', smooth = true) {
    const el = opts.scroller.value
    if (!el || i < 0 || i >= rowCount) return
    const viewport = el.clientHeight || 800
    const rowTop = offsetOf(i) + header()
    const rowH = heightOf(i)
    let aim: number
    if (align === 'center') aim = rowTop - viewport / 2 + rowH / 2
    else if (align === 'nearest') {
      const viewTop = el.scrollTop
      if (rowTop >= viewTop && rowTop + rowH <= viewTop + viewport) return
      aim = rowTop < viewTop ? rowTop : rowTop + rowH - viewport
    } else aim = rowTop
    aim = Math.max(0, Math.min(aim, totalHeight.value + header() - viewport))
    const useSmooth = smooth && Math.abs(aim - el.scrollTop) <= viewport * 3
    if (typeof el.scrollTo === 'function') el.scrollTo({ top: aim, behavior: useSmooth ? 'smooth' : 'auto' })
    else el.scrollTop = aim
    updateRange()
  }

  const visibleIndexes = computed(() => {
    const out: number[] = []
    for (let i = range.value.start; i < range.value.end; i++) out.push(i)
    return out
  })

  if (getCurrentInstance()) {
    onBeforeUnmount(() => {
      if (frame) cancelAnimationFrame(frame)
    })
  }

  return { range, visibleIndexes, totalHeight, paddingTop, layoutVersion, rebuild, updateRange, onScroll, measureNow, scrollToIndex, offsetOf, heightOf, indexAt }
}
