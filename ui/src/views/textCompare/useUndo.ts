import { shallowRef, type Ref, type ShallowRef } from 'vue'
import { pushBounded, type Bookmark, type Side, type Snapshot } from './edits'
import { SIDES, type SideState, type Sides } from './useSides'

type SideSnapshot = Snapshot & { sides: Record<Side, SideState>; bookmarks: Bookmark[] }

export interface UndoDeps {
  S: Sides
  bookmarks: Ref<Bookmark[]>
  busy: Ref<boolean>
  runCompare: () => Promise<void>
  // A new edit: a pending draft offer no longer applies.
  pushed: () => void
  pathsChanged: () => void
}

// Whole-view undo and redo: both sides (texts, files, encodings) and the bookmarks, bounded in count and size.
export function useUndo(d: UndoDeps) {
  const { S, bookmarks } = d
  const undoStack = shallowRef<SideSnapshot[]>([])
  const redoStack = shallowRef<SideSnapshot[]>([])
  function snapshot(): SideSnapshot {
    return { leftText: S.left.text, rightText: S.right.text, sides: { left: { ...S.left }, right: { ...S.right } }, bookmarks: bookmarks.value.map((b) => ({ ...b })) }
  }
  function restore(s: SideSnapshot) {
    const pathsBefore = [S.left.path, S.right.path]
    for (const side of SIDES) {
      const keepLock = S[side].locked
      Object.assign(S[side], s.sides[side], { locked: keepLock })
    }
    bookmarks.value = s.bookmarks.map((b) => ({ ...b }))
    if (pathsBefore[0] !== S.left.path || pathsBefore[1] !== S.right.path) d.pathsChanged()
  }
  function pushUndo() {
    undoStack.value = pushBounded(undoStack.value, snapshot())
    redoStack.value = []
    d.pushed()
  }
  function travel(from: ShallowRef<SideSnapshot[]>, to: ShallowRef<SideSnapshot[]>) {
    if (d.busy.value || !from.value.length) return
    const stack = [...from.value]
    const snap = stack.pop()!
    from.value = stack
    to.value = pushBounded(to.value, snapshot())
    restore(snap)
    void d.runCompare()
  }
  const undo = () => travel(undoStack, redoStack)
  const redo = () => travel(redoStack, undoStack)
  return { undoStack, redoStack, pushUndo, undo, redo }
}
