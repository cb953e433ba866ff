// Logic of the three-way merge view, kept free of components so it can be tested on its own.
import { baseName, documentTextFileName, isDocumentPath } from '../../core/highlight'
import type {
  MergeHunk, MergeHunkKind as HunkKind, MergeResolution as Resolution, ThreeWayMergeResult as MergeResult,
} from '../../core/wire/textDiff'

export type Choice = 'takeLeft' | 'takeBase' | 'takeRight' | 'takeLeftRight' | 'takeRightLeft'
export const CHOICES: Choice[] = ['takeLeft', 'takeBase', 'takeRight', 'takeLeftRight', 'takeRightLeft']

export type { MergeHunk, HunkKind, MergeResult, Resolution }

export const UNDO_LIMIT = 50
export const DRAFT_TEXT_LIMIT = 995_904
export const TYPING_GROUP_MS = 850
export const FIND_LIMIT = 5000
export const ENCODINGS = ['UTF-8', 'UTF-8 BOM', 'GB18030', 'UTF-16 LE', 'UTF-16 BE', 'Windows-1252']
export const LINE_ENDINGS = ['LF', 'CRLF', 'CR']

export function cloneResult(r: MergeResult): MergeResult {
  return { ...r, hunks: r.hunks.map((h) => ({ ...h, baseLines: [...h.baseLines], leftLines: [...h.leftLines], rightLines: [...h.rightLines], mergedLines: [...h.mergedLines] })) }
}

export function linesFor(h: MergeHunk, choice: Choice): string[] {
  switch (choice) {
    case 'takeLeft': return [...h.leftLines]
    case 'takeBase': return [...h.baseLines]
    case 'takeRight': return [...h.rightLines]
    case 'takeLeftRight': return [...h.leftLines, ...h.rightLines]
    case 'takeRightLeft': return [...h.rightLines, ...h.leftLines]
  }
}

/** Applies a choice to one hunk, or to every conflict when `id` is 'conflicts'. */
export function resolve(r: MergeResult, id: number | 'conflicts', choice: Choice): MergeResult {
  const out = cloneResult(r)
  for (const h of out.hunks) {
    if (id === 'conflicts' ? h.kind !== 'conflict' : h.id !== id) continue
    if (h.kind === 'equal') continue
    h.resolution = choice
    h.mergedLines = linesFor(h, choice)
  }
  return out
}

export const mergedText = (r: MergeResult) => r.hunks.flatMap((h) => h.mergedLines).join('\n')

export interface Counts { conflicts: number; unresolved: number; resolved: number }
export function counts(r: MergeResult | null): Counts {
  const c = r?.hunks.filter((h) => h.kind === 'conflict') ?? []
  const unresolved = c.filter((h) => h.resolution === 'unresolved').length
  return { conflicts: c.length, unresolved, resolved: c.length - unresolved }
}

export function statusText(r: MergeResult, zh: boolean): string {
  const { conflicts, unresolved, resolved } = counts(r)
  return zh
    ? `三路合并 · 自动合并 ${r.autoMergedCount} 块 · 冲突已解决 ${resolved}/${conflicts} · 未解决 ${unresolved} 处`
    : `3-Way Merge · Auto-merged ${r.autoMergedCount} · Resolved ${resolved}/${conflicts} · Unresolved ${unresolved}`
}

/** A conflict's place among the conflicts (1-based) and their number, as the badge counts them. */
export function conflictOrdinal(r: MergeResult | null, id: number): { n: number; of: number } {
  const ids = r?.hunks.filter((h) => h.kind === 'conflict').map((h) => h.id) ?? []
  return { n: ids.indexOf(id) + 1, of: ids.length }
}

/** The 0-based line of the merged output at which a hunk's merged lines begin. */
export function outputLineOf(r: MergeResult | null, id: number): number | null {
  let line = 0
  for (const h of r?.hunks ?? []) {
    if (h.id === id) return line
    line += h.mergedLines.length
  }
  return null
}

/** Next or previous conflict from the active one: unresolved ones first, all conflicts once none is left. */
export function navigate(r: MergeResult | null, active: number | null, dir: 1 | -1): number | null {
  const conflicts = r?.hunks.filter((h) => h.kind === 'conflict') ?? []
  const open = conflicts.filter((h) => h.resolution === 'unresolved')
  const ids = (open.length ? open : conflicts).map((h) => h.id)
  if (!ids.length) return null
  if (active == null) return dir > 0 ? ids[0]! : ids.at(-1)!
  if (dir > 0) return ids.find((id) => id > active) ?? ids[0]!
  return [...ids].reverse().find((id) => id < active) ?? ids.at(-1)!
}

// ---- undo ----
export interface HunkState { id: number; resolution: Resolution; mergedLines: string[] }
export interface MergeSnapshot {
  hunkStates: HunkState[]; customOutputMode: boolean; customOutputText: string; customOutputDirty: boolean; hasManualResolutions: boolean
}
export function hunkStates(r: MergeResult | null): HunkState[] {
  return (r?.hunks ?? []).map((h) => ({ id: h.id, resolution: h.resolution, mergedLines: [...h.mergedLines] }))
}
export function applyHunkStates(r: MergeResult, states: HunkState[]): MergeResult {
  const out = cloneResult(r)
  const byId = new Map(states.map((s) => [s.id, s]))
  for (const h of out.hunks) {
    const s = byId.get(h.id)
    if (s) { h.resolution = s.resolution; h.mergedLines = [...s.mergedLines] }
  }
  return out
}
export function pushLimited<T>(stack: T[], item: T, limit = UNDO_LIMIT): T[] {
  const next = [...stack, item]
  return next.length > limit ? next.slice(next.length - limit) : next
}

// ---- loading and saving ----
/** Output defaults from the first source read. */
export function outputDefaults(doc: { encoding?: unknown; hasBom?: unknown; lineEnding?: unknown }) {
  const enc = String(doc.encoding ?? 'UTF-8')
  const bom = !!doc.hasBom
  return { encoding: enc === 'UTF-8' && bom ? 'UTF-8 BOM' : enc, lineEnding: doc.lineEnding === 'MIXED' ? 'LF' : String(doc.lineEnding ?? 'LF'), bom }
}

const stemTxt = (p: string) => {
  const name = baseName(p)
  const dot = name.lastIndexOf('.')
  const stem = dot > 0 ? name.slice(0, dot) : name
  return stem ? stem + '.txt' : 'merged.txt'
}

/** The file name proposed by the save dialog: order output, left, base, right. */
export function proposedSaveName(paths: string[], extracted: boolean): string {
  const ps = paths.map((p) => p.trim())
  const doc = ps.find((p) => p && isDocumentPath(p))
  if (doc) return documentTextFileName(doc)
  const first = ps.find((p) => p)
  if (!first) return 'merged.txt'
  if (extracted) return documentTextFileName(first)
  return stemTxt(first)
}

const formatNames: Record<string, string> = { docx: 'Word', pdf: 'PDF', pptx: 'PowerPoint', odt: 'ODT', odp: 'ODP', rtf: 'RTF' }
export const formatLabel = (f: string) => formatNames[f] ?? f.toUpperCase()
export function bannerFormats(formats: string[]): string {
  return [...new Set(formats.filter((f) => f))].map(formatLabel).join(' / ')
}

// ---- find ----
export function hunkMatches(r: MergeResult | null, query: string): number[] {
  const q = query.trim().toLowerCase()
  if (!q || !r) return []
  return r.hunks.filter((h) => [...h.leftLines, ...h.baseLines, ...h.rightLines, ...h.mergedLines].join('\n').toLowerCase().includes(q)).map((h) => h.id)
}
export function textMatches(text: string, query: string): number[] {
  const q = query.trim().toLowerCase()
  if (!q) return []
  const hay = text.toLowerCase()
  const out: number[] = []
  for (let i = hay.indexOf(q); i >= 0 && out.length < FIND_LIMIT; i = hay.indexOf(q, i + q.length)) out.push(i)
  return out
}
export const findLineHeight = (fontSize: number) => Math.max(18, Math.round(fontSize * 1.55))
