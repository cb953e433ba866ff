import { nextTick, ref, watch } from 'vue'
import { tabMenuPosition } from '../core/menuPosition'
import { reorderTabs, type Tab } from '../core/tabs'
import type { TabsApi } from './useTabs'

// The strip's own gestures: middle-click close, its context menu, wheel scrolling and drag reordering.
export function useTabStrip(t: TabsApi) {
  const { tabs, activeId, closeTab } = t
  const strip = ref<HTMLElement | null>(null)
  const tabMenu = ref<{ x: number; y: number; tabId: string } | null>(null)
  const draggingTab = ref<string | null>(null)
  const dragOverTab = ref<string | null>(null)

  function onTabMouseDown(e: MouseEvent, tab: Tab) {
    if (e.button === 1) {
      e.preventDefault()
      if (tab.id !== 'home') closeTab(tab.id)
    }
  }
  function onTabContext(e: MouseEvent, tab: Tab) {
    e.preventDefault()
    const p = tabMenuPosition(e.clientX, e.clientY, window.innerWidth, window.innerHeight)
    tabMenu.value = { ...p, tabId: tab.id }
  }
  function tabMenuAct(fn: (id: string) => unknown) {
    const id = tabMenu.value?.tabId
    tabMenu.value = null
    if (id) fn(id)
  }
  function onStripWheel(e: WheelEvent) {
    const el = strip.value
    if (el && el.scrollWidth > el.clientWidth && Math.abs(e.deltaY) > Math.abs(e.deltaX)) {
      el.scrollLeft += e.deltaY
      e.preventDefault()
    }
  }
  function onTabDragStart(e: DragEvent, tab: Tab) {
    if (tab.id === 'home') {
      e.preventDefault()
      return
    }
    draggingTab.value = tab.id
    if (e.dataTransfer) {
      e.dataTransfer.effectAllowed = 'move'
      e.dataTransfer.setData('text/plain', tab.id)
    }
  }
  function onTabDragOver(e: DragEvent, tab: Tab) {
    if (!draggingTab.value || tab.id === 'home' || tab.id === draggingTab.value) return
    e.preventDefault()
    if (e.dataTransfer) e.dataTransfer.dropEffect = 'move'
    dragOverTab.value = tab.id
  }
  function onTabDragLeave(tab: Tab) {
    if (dragOverTab.value === tab.id) dragOverTab.value = null
  }
  function onTabDrop(e: DragEvent, tab: Tab) {
    const from = tabs.value.findIndex((x) => x.id === draggingTab.value)
    const to = tabs.value.findIndex((x) => x.id === tab.id)
    if (draggingTab.value) e.preventDefault()
    const next = reorderTabs(tabs.value, from, to)
    if (next) tabs.value = next
    draggingTab.value = null
    dragOverTab.value = null
  }
  function onTabDragEnd() {
    draggingTab.value = null
    dragOverTab.value = null
  }
  watch(activeId, async () => {
    await nextTick()
    strip.value?.querySelector('.pv-tab.active')?.scrollIntoView({ behavior: 'smooth', block: 'nearest', inline: 'nearest' })
  })
  return {
    strip, tabMenu, draggingTab, dragOverTab, onTabMouseDown, onTabContext, tabMenuAct, onStripWheel, onTabDragStart,
    onTabDragOver, onTabDragLeave, onTabDrop, onTabDragEnd,
  }
}
