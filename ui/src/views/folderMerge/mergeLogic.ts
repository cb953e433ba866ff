// Three-way folder merge tab: the rules behind the tree, kept out of the component so Vitest can run them.
import { pickLocaleText as L } from '../../i18n'
import { normRoot } from '../folderSync/syncLogic'
import { CRITERIA, type Criteria, type SideFileMeta as SideMeta } from '../../core/wire/folderCompare'
import type {
  FolderMergeAction as MergeAction, FolderMergeConflict as MergeConflict, FolderMergeEntry as MergeEntry, FolderMergePlan as MergePlan,
  FolderMergeReport as MergeReport, FolderMergeStats as MergeStats, FolderMergeStatus as MergeStatus,
} from '../../core/wire/folderSync'

export type MergeFilter = 'all' | 'changes' | 'conflicts' | 'leftChanges' | 'rightChanges'
export type {
  MergeAction, MergeConflict, MergeEntry, MergePlan, MergeReport, MergeStats, MergeStatus, SideMeta,
}

export const ROW_HEIGHT = 28
export const OVERSCAN = 20
export const HEADER = 30
export const VIRTUAL_ABOVE = 120

export const FILTERS: MergeFilter[] = ['all', 'changes', 'conflicts', 'leftChanges', 'rightChanges']

export function readDefaults(o: Record<string, unknown> | null | undefined) {
  const f = o?.['folderMerge.filter']
  const c = o?.['folderMerge.criteria']
  const m = o?.['folderMerge.masks']
  return {
    filter: (FILTERS as string[]).includes(f as string) ? (f as MergeFilter) : 'all',
    criteria: CRITERIA.includes(c as Criteria) ? (c as Criteria) : 'timestampSize',
    masks: typeof m === 'string' ? m : '',
  }
}

const LEFT_CHANGE = new Set<MergeStatus>(['changedLeft', 'changedBothSame', 'conflict', 'addedLeft', 'addedBothSame', 'deletedLeft', 'deletedBoth'])
const RIGHT_CHANGE = new Set<MergeStatus>(['changedRight', 'changedBothSame', 'conflict', 'addedRight', 'addedBothSame', 'deletedRight', 'deletedBoth'])
export const isLeftChange = (s: MergeStatus) => LEFT_CHANGE.has(s)
export const isRightChange = (s: MergeStatus) => RIGHT_CHANGE.has(s)

const STATUS_TEXT: Record<MergeStatus, [string, string]> = {
  unchanged: ['未变更', 'Unchanged'], changedLeft: ['左侧修改', 'Changed L'], changedRight: ['右侧修改', 'Changed R'],
  changedBothSame: ['两侧同改', 'Both (same)'], conflict: ['冲突', 'Conflict'], addedLeft: ['左侧新增', 'Added L'],
  addedRight: ['右侧新增', 'Added R'], addedBothSame: ['两侧同增', 'Added both'], deletedLeft: ['左侧删除', 'Deleted L'],
  deletedRight: ['右侧删除', 'Deleted R'], deletedBoth: ['两侧删除', 'Deleted both'],
}
const ACTION_TEXT: Record<MergeAction, [string, string]> = {
  takeLeft: ['采用左侧', 'Take Left'], takeRight: ['采用右侧', 'Take Right'], takeBase: ['采用基准', 'Take Base'], delete: ['删除', 'Delete'],
  mergeText: ['文本自动合并', 'Merge Text'], unresolved: ['未解决（冲突）', 'Unresolved'], skip: ['跳过', 'Skip'],
}
export function statusLabel(s: MergeStatus): string {
  const p = STATUS_TEXT[s]
  return p ? L(p[0], p[1]) : s
}
export function actionLabel(a: MergeAction | undefined): string {
  const p = a ? ACTION_TEXT[a] : undefined
  return p ? L(p[0], p[1]) : L('跳过', 'Skip')
}

// The plan's texts for what a side could not read: a folder that cannot be listed (and all it hides), a file
// that could not be read for the trial merge; matched by their Chinese head, which comes first in both.
const READ_FAILURES = ['无法读取目录', '无法读取文件以检测自动合并']
/** The reason when a row, or a reported conflict, is there because something could not be read. */
export function readFailure(reason: string | null | undefined): string | null {
  return reason && READ_FAILURES.some((r) => reason.startsWith(r)) ? reason : null
}

/**
 * Whether a side of the row could not be read: the plan's mark (a folder that cannot be listed, all it hides, a
 * file that is not a regular one), or the read failure of a trial merge, which only its detail tells.
 */
export const isUnread = (e: MergeEntry) => e.unreadable === true || readFailure(e.detail) !== null

/**
 * Rows left out of the output because a side could not be read: still unresolved or skipped. Every count of the
 * view counts rows, a folder and each row beneath it alike, as the merge reports one conflict for each.
 */
export function unreadRows(entries: readonly MergeEntry[], actions: ActionMap): { count: number; reason: string | null; paths: Set<string> } {
  const paths = new Set<string>()
  let reason: string | null = null
  for (const e of entries) {
    if (!isUnread(e)) continue
    const a = actions.get(e.relPath) ?? e.action
    if (a !== 'unresolved' && a !== 'skip') continue
    paths.add(e.relPath)
    reason ??= e.detail
  }
  return { count: paths.size, reason, paths }
}

/** Rows whose status is a conflict, folders included (the plan's statistics count files only). */
export function conflictRows(entries: readonly MergeEntry[]): number {
  let n = 0
  for (const e of entries) if (e.status === 'conflict') n++
  return n
}

export function allowedActions(e: MergeEntry): MergeAction[] {
  // The plan skips only what it cannot act on (a link, a name it cannot carry): no other choice is offered for it.
  if (e.action === 'skip') return ['skip']
  const out: MergeAction[] = []
  if (e.left) out.push('takeLeft')
  if (e.right) out.push('takeRight')
  if (e.base) out.push('takeBase')
  out.push('delete')
  if (e.isText && !e.isDir) out.push('mergeText')
  out.push('unresolved', 'skip')
  return out
}
export function selectorActions(e: MergeEntry, current: MergeAction): MergeAction[] {
  const a = allowedActions(e)
  return a.includes(current) ? a : [current, ...a]
}

export type ActionMap = Map<string, MergeAction>

export function defaultActions(entries: readonly MergeEntry[]): ActionMap {
  const m: ActionMap = new Map()
  for (const e of entries) m.set(e.relPath, e.action)
  return m
}

export function overrideCount(entries: readonly MergeEntry[], actions: ActionMap, defaults: ActionMap): number {
  let n = 0
  for (const e of entries) if (actions.get(e.relPath) !== defaults.get(e.relPath)) n++
  return n
}

const under = (rel: string, folder: string) => rel.startsWith(folder + '/')

/** Sets the action on the row and, for a folder, on all it holds, where allowed; returns how many rows changed. */
export function applyAction(entries: readonly MergeEntry[], actions: ActionMap, target: MergeEntry, action: MergeAction): number {
  let n = 0
  const set = (e: MergeEntry) => {
    if (actions.get(e.relPath) === action || !allowedActions(e).includes(action)) return
    actions.set(e.relPath, action)
    n++
  }
  set(target)
  if (target.isDir) for (const e of entries) if (under(e.relPath, target.relPath)) set(e)
  return n
}

/** Returns selected rows, and all below selected folders, to their default; the number of rows changed. */
export function resetToDefault(entries: readonly MergeEntry[], actions: ActionMap, defaults: ActionMap, selected: ReadonlySet<string>): number {
  const folders = entries.filter((e) => e.isDir && selected.has(e.relPath)).map((e) => e.relPath)
  let n = 0
  for (const e of entries) {
    if (!selected.has(e.relPath) && !folders.some((f) => under(e.relPath, f))) continue
    const d = defaults.get(e.relPath)
    if (d !== undefined && actions.get(e.relPath) !== d) {
      actions.set(e.relPath, d)
      n++
    }
  }
  return n
}

/** A quiet refresh keeps an override where the path's status did not change and its action is still allowed. */
export function carryOverrides(old: readonly MergeEntry[], oldActions: ActionMap, oldDefaults: ActionMap, next: readonly MergeEntry[]): ActionMap {
  const byPath = new Map<string, MergeEntry>()
  for (const e of old) byPath.set(e.relPath, e)
  const out = defaultActions(next)
  for (const e of next) {
    const o = byPath.get(e.relPath)
    if (!o || o.status !== e.status) continue
    const a = oldActions.get(o.relPath)
    if (a === undefined || a === oldDefaults.get(o.relPath)) continue
    if (allowedActions(e).includes(a)) out.set(e.relPath, a)
  }
  return out
}

function passesFilter(e: MergeEntry, f: MergeFilter, actions: ActionMap): boolean {
  switch (f) {
    case 'changes': return e.status !== 'unchanged'
    case 'conflicts': return e.status === 'conflict' || actions.get(e.relPath) === 'unresolved'
    case 'leftChanges': return isLeftChange(e.status)
    case 'rightChanges': return isRightChange(e.status)
    default: return true
  }
}

function hiddenByCollapse(e: MergeEntry, collapsed: ReadonlySet<string>): boolean {
  if (!collapsed.size) return false
  let p = e.parentRel
  while (p) {
    if (collapsed.has(p)) return true
    const i = p.lastIndexOf('/')
    p = i < 0 ? '' : p.slice(0, i)
  }
  return false
}

/** Indexes of the rows on screen, in plan order. */
export function visibleRows(entries: readonly MergeEntry[], filter: MergeFilter, search: string, collapsed: ReadonlySet<string>, actions: ActionMap): number[] {
  const q = search.trim().toLowerCase()
  const out: number[] = []
  if (filter === 'all' && !q) {
    for (let i = 0; i < entries.length; i++) if (!hiddenByCollapse(entries[i], collapsed)) out.push(i)
    return out
  }
  const keep = new Set<string>()
  for (const e of entries) {
    if (!passesFilter(e, filter, actions)) continue
    if (q && !e.relPath.toLowerCase().includes(q) && !e.name.toLowerCase().includes(q)) continue
    if (keep.has(e.relPath)) continue
    keep.add(e.relPath)
    let p = e.parentRel
    while (p && !keep.has(p)) {
      keep.add(p)
      const i = p.lastIndexOf('/')
      p = i < 0 ? '' : p.slice(0, i)
    }
  }
  for (let i = 0; i < entries.length; i++) {
    const e = entries[i]
    if (!keep.has(e.relPath)) continue
    if (!q && hiddenByCollapse(e, collapsed)) continue
    out.push(i)
  }
  return out
}

export interface Aggregate { changed: number; unresolved: number }
/**
 * Changed files and unresolved rows of each folder, for the badges of collapsed folders: the unresolved count of a
 * collapsed folder takes in the folder itself, so that it agrees with the filter's count.
 */
export function folderAggregates(entries: readonly MergeEntry[], actions: ActionMap): Map<string, Aggregate> {
  const m = new Map<string, Aggregate>()
  for (const e of entries) {
    const changed = !e.isDir && e.status !== 'unchanged' ? 1 : 0
    const unresolved = actions.get(e.relPath) === 'unresolved' ? 1 : 0
    if (!changed && !unresolved) continue
    if (e.isDir) {
      const own = m.get(e.relPath) ?? { changed: 0, unresolved: 0 }
      own.unresolved += unresolved
      m.set(e.relPath, own)
    }
    let p = e.parentRel
    while (p) {
      const a = m.get(p) ?? { changed: 0, unresolved: 0 }
      a.changed += changed
      a.unresolved += unresolved
      m.set(p, a)
      const i = p.lastIndexOf('/')
      p = i < 0 ? '' : p.slice(0, i)
    }
  }
  return m
}

/** Unresolved rows, folders included: the merge lists each of them as a conflict. */
export function unresolvedRows(entries: readonly MergeEntry[], actions: ActionMap): number {
  let n = 0
  for (const e of entries) if (actions.get(e.relPath) === 'unresolved') n++
  return n
}

/** Where the text merge of a row writes: the output folder, "/" and the relative path ("\" is a name character). */
export function textMergeOutputPath(output: string, relPath: string): string {
  const o = output.trim()
  if (!o) return ''
  const base = o.replace(/\/+$/, '')
  return `${base || ''}/${relPath}`
}

export const opensTextMerge = (e: MergeEntry) =>
  !e.isDir && (e.status === 'conflict' || e.status === 'changedBothSame') && e.isText && !!e.left && !!e.right

/** The pair a compare of the row shows; a missing member stands in for another present side. */
export function compareSides(e: MergeEntry): [string, string] {
  const l = e.left?.fullPath ?? ''
  const b = e.base?.fullPath ?? ''
  const r = e.right?.fullPath ?? ''
  let pair: [string, string]
  switch (e.status) {
    case 'changedLeft': pair = [b, l]; break
    case 'changedRight': case 'deletedLeft': pair = [b, r]; break
    case 'deletedRight': pair = [l, b]; break
    default: pair = [l, r]
  }
  const any = l || b || r
  const first = pair[0] || pair[1] || any
  const second = pair[1] || pair[0] || any
  return [first, second]
}

export function compareKindFor(isText: boolean, detected: string | null): string {
  if (isText || !detected) return 'textCompare'
  return ['folderCompare', 'folderSync', 'textMerge', 'gitCompare'].includes(detected) ? 'textCompare' : detected
}

/** Which input folder the output is, if any; the key of its side label. */
export function inPlaceSide(output: string, plan: Pick<MergePlan, 'leftRoot' | 'baseRoot' | 'rightRoot'>): 'leftSide' | 'rightSide' | 'baseSide' | null {
  const o = normRoot(output)
  if (!o) return null
  if (o === normRoot(plan.leftRoot)) return 'leftSide'
  if (o === normRoot(plan.rightRoot)) return 'rightSide'
  if (o === normRoot(plan.baseRoot)) return 'baseSide'
  return null
}

/** Whether a row's path can be in the output folder before the merge (see `mergeCounts`). */
export function inOutputBefore(outputExists: boolean, inPlace: 'leftSide' | 'rightSide' | 'baseSide' | null): (e: MergeEntry) => boolean {
  if (inPlace === 'leftSide') return (e) => !!e.left
  if (inPlace === 'rightSide') return (e) => !!e.right
  if (inPlace === 'baseSide') return (e) => !!e.base
  return () => outputExists
}

export interface MergeCounts { takeLeft: number; takeRight: number; takeBase: number; mergeText: number; skip: number; delFiles: number; delDirs: number; unresolved: number }
/**
 * `inOutput` says whether a row's path can be in the output folder before the merge: a delete takes away only
 * what is there, so a new output folder deletes nothing and an in-place one only what its own side holds.
 */
export function mergeCounts(entries: readonly MergeEntry[], actions: ActionMap, inOutput: (e: MergeEntry) => boolean = () => true): MergeCounts {
  const c: MergeCounts = { takeLeft: 0, takeRight: 0, takeBase: 0, mergeText: 0, skip: 0, delFiles: 0, delDirs: 0, unresolved: 0 }
  for (const e of entries) {
    const a = actions.get(e.relPath) ?? e.action
    if (a === 'delete') { if (!inOutput(e)) continue; if (e.isDir) c.delDirs++; else c.delFiles++; continue }
    if (a === 'unresolved') c.unresolved++
    else if (!e.isDir) c[a]++
  }
  return c
}

/** The plan as the user edited it, for the merge command. */
export function editedPlan(plan: MergePlan, actions: ActionMap, permanentDelete: boolean): MergePlan {
  return { ...plan, permanentDelete, entries: plan.entries.map((e) => { const a = actions.get(e.relPath) ?? e.action; return a === e.action ? e : { ...e, action: a } }) }
}

/** The statistics as the view shows them: conflicts counted over rows, as everywhere else in the view. */
export function shownStats(plan: Pick<MergePlan, 'entries' | 'stats'>): MergeStats {
  return { ...plan.stats, conflicts: Math.max(plan.stats.conflicts, conflictRows(plan.entries)) }
}

export function compareStatus(s: MergeStats): string {
  return L(`三方对比完成 (${s.elapsedMs}ms) · 共 ${s.totalFiles} 文件 · 冲突 ${s.conflicts}（可自动合并 ${s.autoMergeableConflicts}）`,
    `3-way compare done (${s.elapsedMs}ms) · ${s.totalFiles} files · ${s.conflicts} conflicts (${s.autoMergeableConflicts} auto-mergeable)`)
}

/** Reported conflicts that are there because something could not be read (`unread`: the rows of the plan sent). */
export function unreadConflicts(r: MergeReport, unread: ReadonlySet<string> = new Set()): number {
  return r.conflicts.filter((c) => unread.has(c.relPath) || readFailure(c.reason)).length
}

/** Items left alone that are not conflicts: the report's skipped count takes in one for each conflict it lists. */
export function skippedApart(r: MergeReport): number {
  return Math.max(0, r.skippedItems - r.conflicts.length)
}

/** The report's mark: a tick only when nothing failed and nothing is left to resolve. */
export function reportMark(r: MergeReport, unread: ReadonlySet<string> = new Set()): '✓' | '⚠' | '✕' {
  if (r.errors.length) return '✕'
  return r.conflicts.length || unreadConflicts(r, unread) ? '⚠' : '✓'
}

export function reportNotice(r: MergeReport, unread: ReadonlySet<string> = new Set()): { text: string; level: 'success' | 'error' } {
  const c = r.conflicts.length
  const n = r.errors.length
  const u = unreadConflicts(r, unread)
  const text = L(`合并完成：写入 ${r.writtenFiles} 文件（自动合并 ${r.autoMergedFiles}），删除 ${r.deletedItems} 项，冲突 ${c}，错误 ${n}`,
    `Merge finished: ${r.writtenFiles} written (${r.autoMergedFiles} auto-merged), ${r.deletedItems} deleted, ${c} conflicts, ${n} errors`)
  return {
    text: u ? text + L(`；${u} 项无法读取，未写入输出`, `; ${u} could not be read and are not in the output`) : text,
    level: n || u ? 'error' : 'success',
  }
}

export function lastComponent(rel: string): string {
  const parts = rel.split('/').filter(Boolean)
  return parts[parts.length - 1] ?? rel
}

/** The tab a reported conflict opens. */
export function conflictTab(c: MergeConflict): { kind: string; left: string; right: string; title: string; base?: string; output?: string } {
  const title = `${lastComponent(c.relPath)} (3-way)`
  if (c.isText && c.leftPath && c.rightPath) return { kind: 'textMerge', left: c.leftPath, right: c.rightPath, title, base: c.basePath ?? '', output: c.outputPath }
  const b = c.basePath ?? ''
  return { kind: 'textCompare', left: c.leftPath || b || c.rightPath || '', right: c.rightPath || b || c.leftPath || '', title: lastComponent(c.relPath) }
}

const p2 = (v: number) => String(v).padStart(2, '0')
export function formatTime(ms: number): string {
  if (!ms) return ''
  const d = new Date(ms)
  return `${d.getFullYear()}-${p2(d.getMonth() + 1)}-${p2(d.getDate())} ${p2(d.getHours())}:${p2(d.getMinutes())}:${p2(d.getSeconds())}`
}

/** Menu position: 6 px inside the window, at most 240 px from the right and 400 px from the bottom edge. */
export function menuAt(x: number, y: number, w: number, h: number): { x: number; y: number } {
  return { x: Math.max(6, Math.min(x, w - 240)), y: Math.max(6, Math.min(y, h - 400)) }
}
