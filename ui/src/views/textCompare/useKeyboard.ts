import { onBeforeUnmount, onMounted, type Ref } from 'vue'

export interface KeyActions {
  stepHunk: (dir: number) => void
  toggleBookmark: () => void
  bookmarkStep: (dir: number) => void
  openFind: (focusReplace: boolean) => void
  // Only with something typed in the find bar.
  canFindStep: () => boolean
  findStep: (dir: number) => void
  toggleGoto: () => void
  save: () => Promise<void>
  undo: () => void
  redo: () => void
  // Closes the topmost open menu or bar.
  escape: () => void
  // A click anywhere else closes the menus.
  docClick: () => void
}

// The view's shortcuts, live while the view is shown; in another view's fields they do nothing.
export function useKeyboard(root: Ref<HTMLElement | null>, a: KeyActions) {
  function onKey(e: KeyboardEvent) {
    if (!root.value || root.value.offsetParent === null) return
    const target = e.target as HTMLElement | null
    const inField = !!target && (target.tagName === 'INPUT' || target.tagName === 'TEXTAREA' || target.tagName === 'SELECT' || target.isContentEditable)
    const inside = !!target && root.value.contains(target)
    if (inField && !inside) return
    const ctrl = e.ctrlKey || e.metaKey
    const k = e.key.length === 1 ? e.key.toLowerCase() : e.key
    const act = (fn: () => void) => { e.preventDefault(); fn() }
    if (k === 'F7') return act(() => a.stepHunk(e.shiftKey ? -1 : 1))
    if (k === 'F2' && ctrl) return act(a.toggleBookmark)
    if (k === 'F2') return act(() => a.bookmarkStep(e.shiftKey ? -1 : 1))
    if (ctrl && k === 'f' && !e.shiftKey && !e.altKey) return act(() => a.openFind(false))
    if (ctrl && k === 'h' && !e.shiftKey && !e.altKey) return act(() => a.openFind(true))
    if (k === 'F3' && a.canFindStep()) return act(() => a.findStep(e.shiftKey ? -1 : 1))
    if (ctrl && k === 'g') return act(a.toggleGoto)
    if (ctrl && k === 's' && !e.shiftKey) return act(a.save)
    if (ctrl && (k === 'z' || k === 'y')) {
      if (inField) return
      return act(() => (k === 'y' || e.shiftKey ? a.redo() : a.undo()))
    }
    if (k === 'Escape') a.escape()
  }
  onMounted(() => {
    window.addEventListener('keydown', onKey)
    document.addEventListener('click', a.docClick)
  })
  onBeforeUnmount(() => {
    window.removeEventListener('keydown', onKey)
    document.removeEventListener('click', a.docClick)
  })
}
