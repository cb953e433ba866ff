import { pickLocaleText as L } from '../../i18n'
import type { DiffRow, MovedBlock } from './types'

// Results assembled in the page (pieces joined, windows) get their moved blocks from the in-page engine's detector,
// the one that is checked against the native side.
export { detectMovedBlocks as ensureMovedBlocks } from '../../engine/movedBlocks'

// The badge on a moved block's first row: where the block went (left side) or came from (right side).
export function movedChip(blocks: MovedBlock[], r: DiffRow, side: 'left' | 'right'): { id: number; text: string } | null {
  const id = side === 'left' ? r.leftMovedId : r.rightMovedId
  if (id == null) return null
  const b = blocks.find((x) => x.id === id)
  if (!b || (side === 'left' ? b.leftStartRow : b.rightStartRow) !== r.rowIndex) return null
  return { id, text: side === 'left' ? L(`⇄ 移至 R${b.rightStartLine}`, `⇄ Moved → R${b.rightStartLine}`) : L(`⇄ 来自 L${b.leftStartLine}`, `⇄ From L${b.leftStartLine}`) }
}
