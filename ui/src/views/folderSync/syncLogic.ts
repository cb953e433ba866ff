// Folder sync tab: everything that decides something, kept apart from the component so Vitest can run it.
import { parseMaskText } from '../../core/folderMasks'
import { formatBytes } from '../../core/highlight'
import { pickLocaleText as L } from '../../i18n'
import type { Criteria } from '../../core/wire/folderCompare'
import type { SyncAction, SyncActionItem, SyncExecutionReport, SyncPlan, SyncPreset } from '../../core/wire/folderSync'

export type { Criteria, SyncAction, SyncActionItem, SyncExecutionReport, SyncPlan, SyncPreset }
export const PRESETS: ReadonlyArray<[SyncPreset, string]> = [
  ['updateLeftToRight', 'presetUpdateLR'], ['updateRightToLeft', 'presetUpdateRL'], ['mirrorLeftToRight', 'presetMirrorLR'],
  ['mirrorRightToLeft', 'presetMirrorRL'], ['twoWayUpdate', 'presetTwoWay'],
]
export const CRITERIA: ReadonlyArray<[Criteria, string]> = [
  ['timestampSize', 'criteriaTimeSize'], ['binary', 'criteriaBinary'], ['crc32', 'criteriaCrc'], ['sha256', 'criteriaSha256'],
  ['rulesBased', 'criteriaRules'],
]

export const ROW_HEIGHT = 31
export const OVERSCAN = 14
export const VIRTUAL_ABOVE = 250

export interface SyncDefaults { preset: SyncPreset; criteria: Criteria; masks: string }

export function readDefaults(opts: Record<string, unknown> | null | undefined): SyncDefaults {
  const o = opts ?? {}
  const p = o['folderSync.preset']
  const c = o['folderSync.criteria']
  const m = o['folderSync.masks']
  return {
    preset: PRESETS.some(([v]) => v === p) ? (p as SyncPreset) : 'updateLeftToRight',
    criteria: CRITERIA.some(([v]) => v === c) ? (c as Criteria) : 'timestampSize',
    masks: typeof m === 'string' ? m : '',
  }
}

export function defaultsRecord(d: SyncDefaults): Record<string, unknown> {
  return { 'folderSync.preset': d.preset, 'folderSync.criteria': d.criteria, 'folderSync.masks': d.masks }
}

// The fixed text rules of the folder views; only criteria, tolerance and masks vary.
export function compareOptions(criteria: Criteria, toleranceSecs: number, maskText: string): Record<string, unknown> {
  const { includeMasks, excludeMasks } = parseMaskText(maskText)
  return {
    criteria, timestampToleranceSecs: toleranceSecs, includeMasks, excludeMasks, ignoreEmptyDirs: false, followSymlinks: false,
    maxDepth: null,
    textRules: {
      ignoreCase: false, whitespace: 'exact', ignoreBlankLines: false, ignoreLineEndings: true, ignoreComments: false,
      unimportantRegexes: [], algorithm: 'myers', computeInline: false,
    },
  }
}

// Roots compare exactly on Linux: "\" is a name character and letter case matters.
export function normRoot(p: string): string {
  const t = String(p ?? '').trim()
  const s = t.replace(/\/+$/, '')
  return s === '' && t.startsWith('/') ? '/' : s
}
export const sameRoot = (a: string, b: string) => normRoot(a) === normRoot(b)

function within(inner: string, outer: string): boolean {
  if (inner === outer) return true
  return outer === '/' ? inner.startsWith('/') : inner.startsWith(outer + '/')
}

/** Whether an outside-change report concerns these roots; no paths means "something changed". */
export function refreshConcerns(paths: readonly string[] | undefined, roots: readonly string[]): boolean {
  if (!paths || paths.length === 0) return true
  const rs = roots.map(normRoot).filter(Boolean)
  return paths.some((raw) => {
    const p = normRoot(raw)
    return !!p && rs.some((r) => within(p, r) || within(r, p))
  })
}

export const isRunnable = (a: SyncAction) => a !== 'conflict' && a !== 'skip'

// Per-row ticks live beside the plan, keyed by action and path, so a new plan of the same paths keeps them.
export const itemKey = (it: Pick<SyncActionItem, 'action' | 'relPath'>) => `${it.action}\u0000${it.relPath}`
export type TickMap = Map<string, boolean>

export function isEnabled(it: SyncActionItem, ticks: TickMap): boolean {
  if (!isRunnable(it.action)) return false
  return ticks.get(itemKey(it)) ?? it.enabled
}

/** Ticks the user changed that still name an item of the new plan with the same action. */
export function carryTicks(ticks: TickMap, next: SyncPlan): TickMap {
  const out: TickMap = new Map()
  if (!ticks.size) return out
  for (const it of next.items) {
    const k = itemKey(it)
    const v = ticks.get(k)
    if (v !== undefined && isRunnable(it.action)) out.set(k, v)
  }
  return out
}

export function setAll(plan: SyncPlan, on: boolean): TickMap {
  const out: TickMap = new Map()
  for (const it of plan.items) if (isRunnable(it.action) && it.enabled !== on) out.set(itemKey(it), on)
  return out
}

export function runnableCount(plan: SyncPlan | null, ticks: TickMap): number {
  if (!plan) return 0
  let n = 0
  for (const it of plan.items) if (isEnabled(it, ticks)) n++
  return n
}

/** All items, with the user's ticks applied; the native side skips the disabled ones. */
export function itemsToSend(plan: SyncPlan, ticks: TickMap): SyncActionItem[] {
  return plan.items.map((it) => {
    const on = isRunnable(it.action) ? isEnabled(it, ticks) : it.enabled
    return on === it.enabled ? it : { ...it, enabled: on }
  })
}

export interface RunCounts { toRight: number; toLeft: number; delLeft: number; delRight: number; total: number }
export function countSelected(plan: SyncPlan, ticks: TickMap): RunCounts {
  const c: RunCounts = { toRight: 0, toLeft: 0, delLeft: 0, delRight: 0, total: 0 }
  for (const it of plan.items) {
    if (!isEnabled(it, ticks)) continue
    c.total++
    if (it.action === 'copyLeftToRight') c.toRight++
    else if (it.action === 'copyRightToLeft') c.toLeft++
    else if (it.action === 'deleteLeft') c.delLeft++
    else if (it.action === 'deleteRight') c.delRight++
  }
  return c
}

/** Items the plan skips because they could not be read: a run leaves them unsynced, so they count as its errors. */
export function unreadableItems(items: readonly SyncActionItem[]): SyncActionItem[] {
  return items.filter((it) => it.unreadable === true)
}

const NAMED = 5

export interface ConfirmSpec { ask: boolean; title: string; lines: string[]; danger: boolean }
export function confirmation(c: RunCounts, permanent: boolean, confirmBeforeDelete: boolean, unread: readonly SyncActionItem[] = []): ConfirmSpec {
  const deletes = c.delLeft + c.delRight > 0
  const lines = [
    L('确定执行以下同步操作吗？', 'Execute the following folder sync actions?'),
    `• L → R: ${c.toRight}   |   R → L: ${c.toLeft}`,
  ]
  if (deletes) {
    const mode = permanent ? L('永久删除（不可恢复）', 'PERMANENT DELETE (cannot be undone)') : L('移至系统回收站', 'Move to OS Recycle Bin / Trash')
    lines.push(L(`• 删除左侧: ${c.delLeft}   |   删除右侧: ${c.delRight}（${mode}）`, `• Delete Left: ${c.delLeft}   |   Delete Right: ${c.delRight} (${mode})`))
  }
  // What cannot be read is named before the run, which will leave it out and complete with errors.
  if (unread.length) {
    const n = unread.length
    lines.push(L(`• 无法读取，将跳过并计为错误: ${n} 项`, `• Cannot be read, will be skipped and counted as errors: ${n} item(s)`))
    for (const it of unread.slice(0, NAMED)) lines.push(`    ${it.relPath}${it.isDir ? '/' : ''}`)
    if (n > NAMED) lines.push(L(`    …另有 ${n - NAMED} 项`, `    … and ${n - NAMED} more`))
  }
  return { ask: deletes || confirmBeforeDelete || unread.length > 0, title: L('执行同步确认', 'Confirm Folder Sync'), lines, danger: deletes && permanent }
}

/** What a plan holds by what will become of it: only `planned` items run. */
export interface PlanCounts { planned: number; unreadable: number; skipped: number; conflicts: number; unticked: number }

export function planCounts(plan: SyncPlan, ticks: TickMap): PlanCounts {
  const c: PlanCounts = { planned: 0, unreadable: 0, skipped: 0, conflicts: 0, unticked: 0 }
  for (const it of plan.items) {
    if (isEnabled(it, ticks)) c.planned++
    else if (isRunnable(it.action)) c.unticked++
    else if (it.unreadable === true) c.unreadable++
    else if (it.action === 'conflict') c.conflicts++
    else c.skipped++
  }
  return c
}

export function planStatus(c: PlanCounts): string {
  const apart: [number, string, string][] = [
    [c.unreadable, `跳过 ${c.unreadable} 项（无法读取）`, `${c.unreadable} skipped (cannot be read)`],
    [c.skipped, `跳过 ${c.skipped} 项`, `${c.skipped} skipped`],
    [c.conflicts, `冲突 ${c.conflicts} 项`, `${c.conflicts} conflict(s)`],
    [c.unticked, `未勾选 ${c.unticked} 项`, `${c.unticked} not ticked`],
  ]
  const shown = apart.filter(([n]) => n > 0)
  if (!shown.length) return L(`同步预览已生成：待执行动作 ${c.planned} 项`, `Sync preview ready: ${c.planned} planned action(s)`)
  return L(`同步预览已生成：待执行 ${c.planned} 项，${shown.map(([, zh]) => zh).join('，')}`,
    `Sync preview ready: ${c.planned} planned, ${shown.map(([, , en]) => en).join(', ')}`)
}

/** A run as the window reports it: the native report, and the items it skipped because they could not be read. */
export interface SyncOutcome { report: SyncExecutionReport; unread: SyncActionItem[] }
export const outcomeOf = (report: SyncExecutionReport, sent: readonly SyncActionItem[]): SyncOutcome => ({ report, unread: unreadableItems(sent) })
export const errorCount = (o: SyncOutcome) => o.report.errors.length + o.unread.length

/** The error lines of a run: the unread items (reason shown by `show`) first, then the report's own. */
export function errorLines(o: SyncOutcome, show: (reason: string) => string): string[] {
  return [...o.unread.map((it) => `${it.relPath}${it.isDir ? '/' : ''}: ${show(it.reason)}`), ...o.report.errors]
}

export function reportToast(o: SyncOutcome): { text: string; level: 'success' | 'error' } {
  const r = o.report
  const n = errorCount(o)
  const size = formatBytes(r.bytesTransferred)
  const text = n
    ? L(`同步完成，但有错误：复制 ${r.copiedFiles} 文件 (${size})，删除 ${r.deletedItems} 项，错误 ${n}`,
      `Sync completed with errors: copied ${r.copiedFiles} file(s) (${size}), deleted ${r.deletedItems}, ${n} error(s)`)
    : L(`同步完成：复制 ${r.copiedFiles} 文件 (${size})，删除 ${r.deletedItems} 项`, `Sync done: copied ${r.copiedFiles} file(s) (${size}), deleted ${r.deletedItems}`)
  return { text, level: n ? 'error' : 'success' }
}

export function isTypeConflict(reason: string): boolean {
  return /文件\s*vs\s*文件夹/.test(reason) || /file\s*vs\s*folder/i.test(reason)
}

// Paths are joined with "/" only: on Linux "\" belongs to the name.
export function joinRel(root: string, rel: string): string {
  const r = rel.replace(/^\/+/, '')
  const base = normRoot(root)
  return base === '/' ? `/${r}` : `${base}/${r}`
}

/** The two files a double-click opens; the side that does not exist is ''. */
export function rowSides(it: SyncActionItem, leftRoot: string, rightRoot: string): { left: string; right: string } {
  let left = joinRel(leftRoot, it.relPath)
  let right = joinRel(rightRoot, it.relPath)
  const reason = it.reason ?? ''
  const added = reason.includes('镜像新增')
  if (it.action === 'deleteLeft') right = ''
  else if (it.action === 'deleteRight') left = ''
  else if (it.action === 'copyLeftToRight' && (added || reason.includes('仅左侧') || /left\s*only/i.test(reason))) right = ''
  else if (it.action === 'copyRightToLeft' && (added || reason.includes('仅右侧') || /right\s*only/i.test(reason))) left = ''
  return { left, right }
}

export function baseNameOf(rel: string): string {
  const parts = rel.split('/').filter(Boolean)
  return parts[parts.length - 1] ?? rel
}

export function actionLabel(a: SyncAction): string {
  switch (a) {
    case 'copyLeftToRight': return L('复制到右侧 →', 'Copy to Right →')
    case 'copyRightToLeft': return L('← 复制到左侧', '← Copy to Left')
    case 'deleteLeft': return L('删除左侧', 'Delete Left')
    case 'deleteRight': return L('删除右侧', 'Delete Right')
    case 'conflict': return L('冲突跳过', 'Conflict (Skip)')
    default: return L('跳过', 'Skip')
  }
}
export function actionTone(a: SyncAction): string {
  if (a === 'copyLeftToRight') return 'green'
  if (a === 'copyRightToLeft') return 'blue'
  if (a === 'deleteLeft' || a === 'deleteRight') return 'red'
  if (a === 'conflict') return 'amber'
  return 'gray'
}

export function deleteModeLabel(desktop: boolean, permanent: boolean): string {
  if (!desktop) return L('删除模式: 永久（无回收站）', 'Delete: Permanent (no Trash)')
  return permanent ? L('删除模式: 永久', 'Delete: Permanent') : L('删除模式: 回收站', 'Delete: Trash')
}
