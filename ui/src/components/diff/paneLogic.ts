import { languageForPath } from '../../core/highlight'
import type { DiffHunk, DiffRow } from './types'
import { guessLanguage } from './display'

export const HISTORY_COUNT = 60
export const HISTORY_CHARS = 16 * 1024 * 1024

/** Pushes a right text, keeping the newest 60 and, beyond one, no more than 16 Mi characters. */
export function pushHistory(list: string[], text: string): string[] {
  const next = [...list, text]
  while (next.length > HISTORY_COUNT) next.shift()
  let total = next.reduce((s, x) => s + x.length, 0)
  while (next.length > 1 && total > HISTORY_CHARS) total -= next.shift()!.length
  return next
}

const lines = (t: string) => (t === '' ? [] : t.split('\n'))

/** Taking a hunk over: its left lines replace its right lines in the working copy. */
export function applyHunkLeft(h: DiffHunk, left: string, right: string): string {
  const l = lines(left), r = lines(right)
  const piece = l.slice(Math.max(1, h.leftStartLine) - 1, Math.max(1, h.leftStartLine) - 1 + h.leftLineCount)
  r.splice(Math.max(1, h.rightStartLine) - 1, h.rightLineCount, ...piece)
  return r.join('\n')
}

function rightLineBefore(rows: DiffRow[], index: number): number {
  for (let i = index - 1; i >= 0; i--) if (rows[i].rightLineNo != null) return rows[i].rightLineNo!
  return 0
}

/** Taking one row's left line over to the right. */
export function applyLineLeft(rows: DiffRow[], index: number, left: string, right: string): string | null {
  const row = rows[index]
  if (!row || row.kind === 'equal') return null
  const r = lines(right)
  const leftText = row.leftLineNo != null ? (lines(left)[row.leftLineNo - 1] ?? '') : ''
  if (row.leftLineNo != null && row.rightLineNo != null) r[row.rightLineNo - 1] = leftText
  else if (row.leftLineNo != null) r.splice(rightLineBefore(rows, index), 0, leftText)
  else if (row.rightLineNo != null) r.splice(row.rightLineNo - 1, 1)
  return r.join('\n')
}

/** Committing an inline edit of a row's right line; null when nothing changes. */
export function commitRightEdit(rows: DiffRow[], index: number, lineNo: number | null, original: string, typed: string, right: string): string | null {
  if (lineNo != null ? typed === original : typed === '') return null
  const r = lines(right)
  if (lineNo != null) r[lineNo - 1] = typed
  else r.splice(rightLineBefore(rows, index), 0, typed)
  return r.join('\n')
}

export type HunkJump = { kind: 'file'; dir: 1 | -1 } | { kind: 'hunk'; index: number } | { kind: 'none' }

/** Next or previous hunk, moving to the neighbouring file at the ends when there is one. */
export function jumpHunkTarget(active: number, count: number, d: 1 | -1, fileIndex: number | undefined, totalFiles: number | undefined): HunkJump {
  const files = (totalFiles ?? 0) > 0
  const hasNext = files && (fileIndex == null || fileIndex < totalFiles! - 1)
  const hasPrev = files && (fileIndex == null || fileIndex > 0)
  if (!count) return (d === 1 ? hasNext : hasPrev) ? { kind: 'file', dir: d } : { kind: 'none' }
  const next = active + d
  if (d === 1 && next >= count) return hasNext ? { kind: 'file', dir: 1 } : { kind: 'hunk', index: 0 }
  if (d === -1 && next < 0) return active === 0 && hasPrev ? { kind: 'file', dir: -1 } : { kind: 'hunk', index: count - 1 }
  return { kind: 'hunk', index: next }
}

/** The row showing a line of a side: exact, else the last one before it, else the first row. */
export function rowForLine(rows: DiffRow[], side: 'left' | 'right', line: number): number {
  const key = side === 'left' ? 'leftLineNo' : 'rightLineNo'
  const exact = rows.findIndex((r) => r[key] === line)
  if (exact >= 0) return exact
  let best = -1
  rows.forEach((r, i) => { if (r[key] != null && r[key]! <= line) best = i })
  return best >= 0 ? best : 0
}

/** Colouring language: the input, else the label's path part after the last ":", else the text's shape. */
export function paneLanguage(language: string, leftLabel: string, rightLabel: string, leftText: string, rightText: string): string {
  if (language && language !== 'plaintext') return language
  const label = rightLabel || leftLabel
  const path = label.includes(':') ? label.slice(label.lastIndexOf(':') + 1).trim() : label.trim()
  const byName = path ? languageForPath(path) : 'plaintext'
  if (byName !== 'plaintext') return byName
  return guessLanguage('', rightText || leftText)
}

const BLAME_COLOURS = ['#3b82f6', '#10b981', '#a855f7', '#f59e0b', '#ec4899', '#06b6d4', '#8b5cf6', '#84cc16', '#f97316', '#14b8a6']
export function blameColour(hash: string): string {
  let h = 0
  for (let i = 0; i < hash.length; i++) h = (Math.imul(h, 31) + hash.charCodeAt(i)) | 0
  return BLAME_COLOURS[Math.abs(h) % 10]
}
export function blameShortDate(date: string): string {
  const m = /(\d{4})-(\d{2})-(\d{2})/.exec(date)
  return m ? `${m[1].slice(2)}-${m[2]}-${m[3]}` : date.slice(0, 10)
}

/** Non-overlapping occurrences of a term on both sides, and which rows hold one. */
export function countTerm(rows: DiffRow[], term: string, caseSensitive: boolean): { count: number; rows: Set<number> } {
  const out = new Set<number>()
  let count = 0
  if (!term) return { count, rows: out }
  const t = caseSensitive ? term : term.toLowerCase()
  for (const r of rows) {
    for (const text of [r.leftText, r.rightText]) {
      if (text == null) continue
      const s = caseSensitive ? text : text.toLowerCase()
      let i = s.indexOf(t)
      while (i >= 0) { count++; out.add(r.rowIndex); i = s.indexOf(t, i + t.length) }
    }
  }
  return { count, rows: out }
}

/** The next matching row from the active one, wrapping and reaching the active row last. */
export function stepMatch(rowCount: number, active: number, d: 1 | -1, matches: (row: number) => boolean): number {
  for (let k = 1; k <= rowCount; k++) {
    const r = (((active + d * k) % rowCount) + rowCount) % rowCount
    if (matches(r)) return r
  }
  return -1
}
