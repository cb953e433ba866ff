import { nextTick, onBeforeUnmount, reactive, ref, type Ref } from 'vue'
import type { useVirtualList } from '../../core/useVirtualList'
import { pickLocaleText as L } from '../../i18n'
import { isBookmarked, toggleBookmark, type Bookmark, type Side } from './edits'
import type { RowsModel } from './useRows'
import type { Notify } from './useSides'

export interface NavigationDeps {
  model: RowsModel
  list: ReturnType<typeof useVirtualList>
  activeRow: Ref<number>
  activeHunk: Ref<number>
  bookmarks: Ref<Bookmark[]>
  scheduleRibbons: () => void
  notify: Notify
  gotoInput: Ref<HTMLInputElement | null>
}

// Moving the active row: to a row (opening its fold, dropping a filter that hides it), hunks, moved blocks, bookmarks, a line number.
export function useNavigation(d: NavigationDeps) {
  const { model, list, activeRow, activeHunk, bookmarks, notify } = d
  const { rows, hunks } = model
  const flashBlock = ref<number | null>(null)
  let flashTimer: ReturnType<typeof setTimeout> | null = null
  onBeforeUnmount(() => { if (flashTimer) clearTimeout(flashTimer) })
  function goToRow(r: number) {
    if (r < 0 || r >= rows.value.length) return
    activeRow.value = r
    const fold = model.displayItems.value.find((x) => x.type === 'fold' && r >= x.firstRow && r <= x.lastRow)
    if (fold && fold.type === 'fold') model.openFold(fold.id)
    if (!model.filteredRows.value.includes(r)) model.filter.value = 'all'
    nextTick(() => {
      list.rebuild(true)
      const idx = model.rowItem.value[r]
      if (idx >= 0) list.scrollToIndex(idx, 'center')
      d.scheduleRibbons()
    })
  }
  function stepHunk(dir: number) {
    const n = hunks.value.length
    if (!n) return
    activeHunk.value = activeHunk.value < 0 ? (dir > 0 ? 0 : n - 1) : (activeHunk.value + dir + n) % n
    goToRow(hunks.value[activeHunk.value].startRow)
  }
  function jumpMoved(id: number | null | undefined, toRight: boolean) {
    if (id == null) return
    const b = model.moved.value.find((x) => x.id === id)
    if (!b) return
    flashBlock.value = id
    if (flashTimer) clearTimeout(flashTimer)
    flashTimer = setTimeout(() => { flashBlock.value = null }, 1500)
    goToRow(toRight ? b.rightStartRow : b.leftStartRow)
  }
  function bookmarkStep(dir: number) {
    const marked = rows.value.filter((r) => isBookmarked(bookmarks.value, r)).map((r) => r.rowIndex)
    if (!marked.length) { notify(L('暂无行书签，点击行号列即可添加书签', 'No bookmarks yet — click any line number to toggle'), 'info'); return }
    const target = dir > 0 ? (marked.find((r) => r > activeRow.value) ?? marked[0]) : ([...marked].reverse().find((r) => r < activeRow.value) ?? marked[marked.length - 1])
    goToRow(target)
  }
  function toggleRowBookmark(r: number, side: Side) {
    const row = rows.value[r]
    if (row) bookmarks.value = toggleBookmark(bookmarks.value, row, side)
  }

  // The go-to-line bar.
  const gotoOpen = ref(false)
  const gotoState = reactive({ side: 'left' as Side, typed: '' })
  const { gotoInput } = d
  function toggleGoto() {
    gotoOpen.value = !gotoOpen.value
    if (gotoOpen.value) nextTick(() => { gotoInput.value?.focus(); gotoInput.value?.select() })
  }
  function doGoto() {
    const n = Number(gotoState.typed)
    if (!Number.isInteger(n) || n < 1) { notify(L('请输入有效的正整数行号', 'Please enter a valid positive line number'), 'error'); return }
    const key = gotoState.side === 'left' ? 'leftLineNo' : 'rightLineNo'
    const hit = rows.value.find((r) => r[key] === n)
    if (hit) { goToRow(hit.rowIndex); gotoOpen.value = false; return }
    const last = [...rows.value].reverse().find((r) => r[key] != null)
    if (!last) return
    goToRow(last.rowIndex)
    notify(L(`超出最大行号，已跳转至第 ${last[key]} 行`, `Exceeds last line; jumped to line ${last[key]}`), 'info')
  }
  return { flashBlock, goToRow, stepHunk, jumpMoved, bookmarkStep, toggleRowBookmark, gotoOpen, gotoState, toggleGoto, doGoto }
}
