import type { DiffHunk, DiffRow, DiffStats } from '../../components/diff/types'
import { splitLines } from './piecewise'

export type Side = 'left' | 'right'
export interface Bookmark { side: Side; line: number }
export const other = (s: Side): Side => (s === 'left' ? 'right' : 'left')

// ---- undo ----
export const UNDO_COUNT = 50
export const UNDO_CHARS = 16_777_216
export interface Snapshot { leftText: string; rightText: string; [k: string]: unknown }

/** Pushes a snapshot, keeping the newest 50 and, beyond one, no more than 16 Mi characters of text. */
export function pushBounded<T extends Snapshot>(stack: T[], snap: T): T[] {
  const next = [...stack, snap]
  while (next.length > UNDO_COUNT) next.shift()
  let total = next.reduce((s, x) => s + x.leftText.length + x.rightText.length, 0)
  while (next.length > 1 && total > UNDO_CHARS) {
    const gone = next.shift()!
    total -= gone.leftText.length + gone.rightText.length
  }
  return next
}

// ---- bookmarks ----
/** After `removed` lines at 1-based `start` of a side became `added` lines. */
export function shiftBookmarks(marks: Bookmark[], side: Side, start: number, removed: number, added: number): Bookmark[] {
  const out: Bookmark[] = []
  for (const b of marks) {
    if (b.side !== side || b.line < start) { out.push(b); continue }
    if (b.line < start + removed) continue
    out.push({ side, line: Math.max(1, b.line + added - removed) })
  }
  return out
}
export function toggleBookmark(marks: Bookmark[], row: DiffRow, clicked: Side): Bookmark[] {
  const hit = (b: Bookmark) => (b.side === 'left' && b.line === row.leftLineNo) || (b.side === 'right' && b.line === row.rightLineNo)
  if (marks.some(hit)) return marks.filter((b) => !hit(b))
  const no = clicked === 'left' ? row.leftLineNo : row.rightLineNo
  if (no != null) return [...marks, { side: clicked, line: no }]
  const o = other(clicked)
  const ono = o === 'left' ? row.leftLineNo : row.rightLineNo
  return ono != null ? [...marks, { side: o, line: ono }] : marks
}
export const isBookmarked = (marks: Bookmark[], row: DiffRow) =>
  marks.some((b) => (b.side === 'left' && b.line === row.leftLineNo) || (b.side === 'right' && b.line === row.rightLineNo))

// ---- copying across ----
/** `from`: the 0-based first line of the other side's text that the added lines are copies of (none: typed). */
export interface Edit { text: string; start: number; removed: number; added: number; from?: number }

/** The hunk's source lines replace its target lines. */
export function copyHunk(h: DiffHunk, from: Side, source: string, target: string): Edit {
  const src = splitLines(source)
  const dst = splitLines(target)
  const sStart = Math.max(0, (from === 'left' ? h.leftStartLine : h.rightStartLine) - 1)
  const tStart = Math.max(0, (from === 'left' ? h.rightStartLine : h.leftStartLine) - 1)
  const sCount = from === 'left' ? h.leftLineCount : h.rightLineCount
  const tCount = from === 'left' ? h.rightLineCount : h.leftLineCount
  const piece = src.slice(sStart, sStart + sCount)
  dst.splice(tStart, tCount, ...piece)
  return { text: dst.join('\n'), start: tStart + 1, removed: tCount, added: piece.length, from: sStart }
}

/** The target line after which an inserted line goes: the last target line of an earlier row (0 = top). */
export function insertAfter(rows: DiffRow[], rowIndex: number, side: Side): number {
  for (let i = rowIndex - 1; i >= 0; i--) {
    const no = side === 'left' ? rows[i].leftLineNo : rows[i].rightLineNo
    if (no != null) return no
  }
  return 0
}

export function copyLine(rows: DiffRow[], rowIndex: number, from: Side, target: string): Edit | null {
  const r = rows[rowIndex]
  if (!r || r.kind === 'equal') return null
  const to = other(from)
  const srcText = from === 'left' ? r.leftText : r.rightText
  const dstNo = to === 'left' ? r.leftLineNo : r.rightLineNo
  const srcNo = from === 'left' ? r.leftLineNo : r.rightLineNo
  const lines = splitLines(target)
  if (srcNo != null && dstNo != null) {
    lines[dstNo - 1] = srcText ?? ''
    return { text: lines.join('\n'), start: dstNo, removed: 1, added: 1, from: srcNo - 1 }
  }
  if (srcNo != null) {
    const after = insertAfter(rows, rowIndex, to)
    lines.splice(after, 0, srcText ?? '')
    return { text: lines.join('\n'), start: after + 1, removed: 0, added: 1, from: srcNo - 1 }
  }
  if (dstNo != null) {
    lines.splice(dstNo - 1, 1)
    return { text: lines.join('\n'), start: dstNo, removed: 1, added: 0 }
  }
  return null
}

/** Commits an inline edit of one row's line, or inserts a line for a row without one. */
export function commitInline(rows: DiffRow[], rowIndex: number, side: Side, lineNo: number | null, original: string, typed: string, text: string): Edit | null {
  if (lineNo != null ? typed === original : typed === '') return null
  const lines = splitLines(text)
  if (lineNo != null) {
    lines[lineNo - 1] = typed
    return { text: lines.join('\n'), start: lineNo, removed: 1, added: 1 }
  }
  const after = insertAfter(rows, rowIndex, side)
  lines.splice(after, 0, typed)
  return { text: lines.join('\n'), start: after + 1, removed: 0, added: 1 }
}

// ---- status ----
export function statusText(s: DiffStats, moved: number, zh: boolean): string {
  if (zh) return `文本对比 · ${s.totalHunks} 处差异块 · 修改 ${s.changedLines} 行 · 仅左 ${s.leftOnlyLines} · 仅右 ${s.rightOnlyLines} · 相同 ${s.sameLines}${moved > 0 ? ` · 移动 ${moved} 块` : ''}`
  return `Text Compare · ${s.totalHunks} hunks · Modified ${s.changedLines} · Left-only ${s.leftOnlyLines} · Right-only ${s.rightOnlyLines} · Same ${s.sameLines}${moved > 0 ? ` · Moved ${moved}` : ''}`
}

// ---- loading and saving ----
export const isVirtualPath = (p: string) => p.startsWith('git::') || p.includes('!/') || p.trim().startsWith('remote://')

/** Window mode reads local files only, so only the size refusal of a local text file switches to it. */
export function isLocalTooLarge(error: string, path: string, isDocument: (p: string) => boolean): boolean {
  const p = path.trim()
  return error.startsWith('文件过大: ') && error.includes('超过文本对比上限') && !isVirtualPath(p) && !isDocument(p)
}

/** The label decides the byte-order mark: "UTF-8 BOM" writes one, plain "UTF-8" never does; others keep the loaded mark. */
export function withBomFor(label: string, loadedBom: boolean): boolean {
  if (label === 'UTF-8 BOM') return true
  if (label === 'UTF-8') return false
  return loadedBom
}
export const saveEncoding = (label: string) => (label === 'UTF-8 BOM' ? 'UTF-8' : label)

export function saveDefaultName(side: Side, path: string, label: string, extracted: boolean, docName: (p: string) => string, base: (p: string) => string): string {
  const p = path.trim()
  const cands: string[] = []
  if (extracted && p) cands.push(docName(p))
  if (p.startsWith('git::')) cands.push(base(p.slice(p.lastIndexOf('::') + 2)))
  else if (p.includes('!/')) cands.push(base(p.slice(p.lastIndexOf('!/') + 2)))
  cands.push(base(p))
  cands.push(base(label.split(':').pop() ?? ''))
  return cands.find((x) => x.trim()) ?? (side === 'left' ? 'left.txt' : 'right.txt')
}

/** Outside changes: which filled sides name a changed path (canonical paths, compared exactly). */
export function affectedSides(changed: string[], leftPath: string, rightPath: string): Side[] {
  const l = leftPath.trim(), r = rightPath.trim()
  const all = changed.length === 0
  const set = new Set(changed.map((x) => x.trim()))
  const out: Side[] = []
  if (l && (all || set.has(l))) out.push('left')
  if (r && (all || set.has(r))) out.push('right')
  return out
}
