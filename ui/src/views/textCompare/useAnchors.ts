import { ref, type Ref } from 'vue'
import { pickLocaleText as L } from '../../i18n'
import type { DiffRow } from '../../components/diff/types'
import { insertAnchor, type Anchor } from './piecewise'
import type { Notify } from './useSides'

export interface AnchorDeps {
  rows: Ref<DiffRow[]>
  runCompare: () => Promise<void>
  notify: Notify
}

// Manual alignment: a left line picked first, then the right line it is to stand beside.
export function useAnchors(d: AnchorDeps) {
  const anchors = ref<Anchor[]>([])
  const pendingAnchor = ref<number | null>(null)
  function dropAnchors() {
    anchors.value = []
    pendingAnchor.value = null
  }
  function pickAnchor(r: number) {
    const no = d.rows.value[r]?.leftLineNo
    if (no == null) return
    pendingAnchor.value = no
    d.notify(L(`已选中左侧第 ${no} 行作为对齐基准，请右键右侧目标行选择「与此行对齐」`, `Selected Left line ${no} as alignment anchor — right-click a Right line and choose "Align With L${no}"`), 'info')
  }
  function alignWith(r: number) {
    const no = d.rows.value[r]?.rightLineNo
    const a = pendingAnchor.value
    if (no == null || a == null) return
    anchors.value = insertAnchor(anchors.value, a, no)
    pendingAnchor.value = null
    void d.runCompare()
    d.notify(L(`已强制对齐 L${a} ⇄ R${no}`, `Manually aligned L${a} ⇄ R${no}`), 'success')
  }
  function clearAnchors() {
    dropAnchors()
    void d.runCompare()
    d.notify(L('已清除全部手动对齐锚点', 'Cleared all manual alignment anchors'), 'info')
  }
  const isAnchorRow = (r: DiffRow) => anchors.value.some(([a, b]) => a === r.leftLineNo && b === r.rightLineNo)
  return { anchors, pendingAnchor, dropAnchors, pickAnchor, alignWith, clearAnchors, isAnchorRow }
}
