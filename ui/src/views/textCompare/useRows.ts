import { computed, ref, shallowRef } from 'vue'
import { buildDisplayItems, buildUnifiedItems, foldedCount, isDiffKind, rowToItem, type DisplayItem, type UnifiedItem } from '../../components/diff/display'
import type { DiffHunk, DiffRow, TextDiffResult } from '../../components/diff/types'

export type RowFilter = 'all' | 'diffs' | 'context' | 'same'
export type ViewMode = 'sideBySide' | 'unified'

// The last result and the items drawn from it: filter, folds and the side-by-side or unified layout.
export function useRows() {
  const result = shallowRef<TextDiffResult | null>(null)
  const filter = ref<RowFilter>('all')
  const mode = ref<ViewMode>('sideBySide')
  const rawEdit = ref(false)
  const foldUnchanged = ref(false)
  const unfolded = ref(new Set<string>())
  const rows = computed<DiffRow[]>(() => result.value?.rows ?? [])
  const hunks = computed<DiffHunk[]>(() => result.value?.hunks ?? [])
  const filteredRows = computed<number[]>(() => {
    const rs = rows.value
    if (filter.value === 'all') return rs.map((_, i) => i)
    if (filter.value === 'diffs') return rs.flatMap((r, i) => (isDiffKind(r.kind) ? [i] : []))
    if (filter.value === 'same') return rs.flatMap((r, i) => (!isDiffKind(r.kind) ? [i] : []))
    const keep = new Uint8Array(rs.length)
    rs.forEach((r, i) => { if (isDiffKind(r.kind)) for (let j = Math.max(0, i - 3); j <= Math.min(rs.length - 1, i + 3); j++) keep[j] = 1 })
    return rs.flatMap((_, i) => (keep[i] ? [i] : []))
  })
  const displayItems = computed<DisplayItem[]>(() => buildDisplayItems(rows.value, filteredRows.value, foldUnchanged.value && filter.value === 'all', hunks.value.length > 0, unfolded.value))
  const unifiedItems = computed<UnifiedItem[]>(() => (mode.value === 'unified' ? buildUnifiedItems(rows.value, hunks.value, displayItems.value) : []))
  const items = computed<Array<DisplayItem | UnifiedItem>>(() => (mode.value === 'unified' ? unifiedItems.value : displayItems.value))
  const rowItem = computed(() => rowToItem(rows.value.length, items.value))
  const folded = computed(() => foldedCount(displayItems.value))
  const hunkById = computed(() => new Map(hunks.value.map((h) => [h.id, h])))
  const firstRowOfHunk = computed(() => new Set(hunks.value.map((h) => h.startRow)))
  const moved = computed(() => result.value?.movedBlocks ?? [])

  const setFilter = (f: RowFilter) => { filter.value = f; if (f !== 'all') foldUnchanged.value = false }
  const toggleFold = () => { foldUnchanged.value = !foldUnchanged.value; if (foldUnchanged.value) { filter.value = 'all'; unfolded.value = new Set() } }
  const openFold = (id: string) => { unfolded.value = new Set([...unfolded.value, id]) }
  const setMode = (m: ViewMode) => { mode.value = m; rawEdit.value = false }
  return {
    result, filter, mode, rawEdit, foldUnchanged, unfolded, rows, hunks, filteredRows, displayItems, items, rowItem, folded, hunkById, firstRowOfHunk, moved,
    setFilter, toggleFold, openFold, setMode,
  }
}
export type RowsModel = ReturnType<typeof useRows>
