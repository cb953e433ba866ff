// Everything the folder compare view decides without the DOM: rows under filter, search, sort and collapse,
// statistics, navigation, the options it sends, and the texts it builds.
import { parseMaskText } from '../../core/folderMasks'
import { bi } from './fcLabels'
import { CRITERIA, type Criteria, type FolderCompareResult, type FolderEntryNode, type Side, type SortDir, type SortKey, type StatusFilter } from './fcTypes'

export const ROW_HEIGHT = 28
export const OVERSCAN = 14
export const WINDOW_ABOVE = 250
export const SEARCH_DEBOUNCE_MS = 120
export const ARCHIVE_EXTENSIONS = ['zip', 'jar', 'war', 'ear', 'apk', 'aar', 'nupkg', 'vsix', 'whl', 'tar', 'gz', 'tgz', '7z', 'pvsnap']

const STATUS_ORDER: Record<string, number> = { diff: 0, leftNewer: 1, rightNewer: 2, renamed: 3, leftOrphan: 4, rightOrphan: 5, error: 6, same: 7 }
export const statusOrder = (s: string): number => STATUS_ORDER[s] ?? 99

export const collator = new Intl.Collator(undefined, { sensitivity: 'base', numeric: true })

// ---- derived notions ----

export function isPureFolder(e: FolderEntryNode): boolean {
  return e.isDir && (!e.left || e.left.isDir) && (!e.right || e.right.isDir)
}

export function hasContentDiff(e: FolderEntryNode): boolean {
  if (e.contentDiff === true || e.status === 'diff') return true
  if ((e.status === 'leftNewer' || e.status === 'rightNewer') && e.left && e.right && !e.left.isDir && !e.right.isDir) {
    return e.left.size !== e.right.size
  }
  return false
}

export function contentDiffCount(r: FolderCompareResult): number {
  if (typeof r.stats?.contentDiffFiles === 'number') return r.stats.contentDiffFiles
  let n = 0
  for (const e of r.entries) if (!isPureFolder(e) && hasContentDiff(e)) n++
  return n
}

export function otherDiffCount(r: FolderCompareResult): number {
  return Math.max(0, (r.stats?.totalItems ?? 0) - (r.stats?.sameFiles ?? 0))
}

/** Items that could not be read or compared: each counts once, as an error, never as a difference too. A folder
 * whose error status only rolls up its contents carries no detail of its own and is not counted again. */
export function readErrorEntries(r: FolderCompareResult): FolderEntryNode[] {
  return r.entries.filter((e) => e.status === 'error' && !!e.detail)
}

// The status line after a compare; the unreadable items are named apart from the differences.
export function compareStatusText(r: FolderCompareResult): string {
  const s = r.stats
  const cd = contentDiffCount(r)
  const errors = readErrorEntries(r).length
  let t = bi(`对比完成 (${s.elapsedMs}ms) · 共 ${s.totalItems} 文件 · 内容差异 ${cd} · 仅左 ${s.leftOrphanFiles} · 仅右 ${s.rightOrphanFiles}`,
    `Compared (${s.elapsedMs}ms) · ${s.totalItems} files · ${cd} content diff · ${s.leftOrphanFiles} left-only · ${s.rightOrphanFiles} right-only`)
  if (s.renamedFiles > 0) t += bi(` · 重命名 ${s.renamedFiles}`, ` · Renamed ${s.renamedFiles}`)
  if (errors > 0) t += bi(` · 无法读取 ${errors}`, ` · ${errors} cannot be read`)
  return t
}

/** The toast after a compare, or null when there is nothing to say (an empty result). */
export function compareToast(r: FolderCompareResult): { text: string; level: 'info' | 'success' | 'error' } | null {
  const s = r.stats
  if (!(s.totalItems > 0)) return null
  const cd = contentDiffCount(r)
  const errors = readErrorEntries(r).length
  // The stats count an error among the differences; here it is named once, as an error.
  const od = Math.max(0, otherDiffCount(r) - errors)
  const orph = s.leftOrphanFiles + s.rightOrphanFiles
  const unread = errors > 0 ? bi(`；${errors} 项无法读取`, `; ${errors} item(s) cannot be read`) : ''
  const level = errors > 0 ? 'error' : 'info'
  if (cd > 0) {
    return {
      text: bi(`发现 ${cd} 个文件内容存在差异${orph > 0 ? `，另有 ${orph} 项仅单侧存在` : ''}${unread} — 单击可快速预览，双击或点击「对比」查看详情`,
        `Found ${cd} file(s) with content differences${orph > 0 ? ` and ${orph} orphan item(s)` : ''}${unread} — click to quick-preview or open diff`),
      level,
    }
  }
  if (od > 0) return { text: bi(`发现 ${od} 项目录差异（仅单侧存在或时间不同）`, `Found ${od} folder difference(s) (orphans or timestamp changes)`) + unread, level }
  if (errors > 0) return { text: bi(`${errors} 项无法读取，未能比较`, `${errors} item(s) cannot be read and were not compared`), level }
  return { text: bi(`两侧文件夹内容完全一致（共 ${s.totalItems} 个文件）`, `Both folders are identical (${s.totalItems} files)`), level: 'success' }
}

export function differingEntries(entries: readonly FolderEntryNode[]): FolderEntryNode[] {
  return entries.filter((e) => !isPureFolder(e) && e.status !== 'same')
}

export function passesFilter(e: FolderEntryNode, f: StatusFilter): boolean {
  switch (f) {
    case 'all': return true
    case 'diffs': return e.status !== 'same'
    case 'contentDiff': return hasContentDiff(e)
    case 'same': return e.status === 'same'
    case 'newer': return e.status === 'leftNewer' || e.status === 'rightNewer' || e.status === 'diff'
    default: return e.status === f
  }
}

// ---- the result index, built once per result ----

export interface ResultIndex {
  result: FolderCompareResult
  byPath: Map<string, FolderEntryNode>
  lowered: () => { rel: string[]; name: string[]; paired: string[] }
}

// The lower-cased texts are built on the first search only: most results are never searched.
export function indexResult(result: FolderCompareResult): ResultIndex {
  const byPath = new Map<string, FolderEntryNode>()
  for (const e of result.entries) byPath.set(e.relPath, e)
  let low: { rel: string[]; name: string[]; paired: string[] } | null = null
  const lowered = () => {
    if (!low) {
      const es = result.entries
      low = { rel: es.map((e) => e.relPath.toLowerCase()), name: es.map((e) => e.name.toLowerCase()), paired: es.map((e) => (e.pairedRelPath ? e.pairedRelPath.toLowerCase() : '')) }
    }
    return low
  }
  return { result, byPath, lowered }
}

function parentOf(rel: string): string {
  const i = rel.lastIndexOf('/')
  return i < 0 ? '' : rel.slice(0, i)
}

function underCollapsed(parentRel: string, collapsed: ReadonlySet<string>): boolean {
  if (!collapsed.size) return false
  for (let p = parentRel; p; p = parentOf(p)) if (collapsed.has(p)) return true
  return false
}

export interface RowQuery {
  filter: StatusFilter
  term: string // lower-cased, trimmed
  sortKey: SortKey
  sortDir: SortDir
  collapsed: ReadonlySet<string>
  flatten: boolean
}

function sideOf(e: FolderEntryNode, side: Side) {
  return side === 'left' ? e.left : e.right
}

function sortValue(e: FolderEntryNode, key: SortKey, flatten: boolean): string | number | null {
  switch (key) {
    case 'leftName': case 'rightName': {
      const s = sideOf(e, key === 'leftName' ? 'left' : 'right')
      return s ? (flatten ? e.relPath : e.name) : null
    }
    case 'leftSize': case 'rightSize': case 'leftTime': case 'rightTime': {
      const s = sideOf(e, key.startsWith('left') ? 'left' : 'right')
      if (!s || s.isDir) return null
      return key.endsWith('Size') ? s.size : s.modifiedMs
    }
    case 'status': return statusOrder(e.status)
    default: return null
  }
}

// Missing values go last whichever the direction; ties fall back to the path, always ascending.
export function compareEntries(a: FolderEntryNode, b: FolderEntryNode, key: SortKey, dir: SortDir, flatten: boolean): number {
  const va = sortValue(a, key, flatten)
  const vb = sortValue(b, key, flatten)
  let c = 0
  if (va === null && vb !== null) return 1
  if (vb === null && va !== null) return -1
  if (va !== null && vb !== null) {
    c = typeof va === 'string' ? collator.compare(va, vb as string) : (va as number) - (vb as number)
    if (dir === 'desc') c = -c
  }
  return c || collator.compare(a.relPath, b.relPath)
}

function matches(ix: ResultIndex, i: number, term: string, withPaired: boolean): boolean {
  if (!term) return true
  const l = ix.lowered()
  return l.rel[i].includes(term) || l.name[i].includes(term) || (withPaired && l.paired[i].includes(term))
}

export function visibleRows(ix: ResultIndex, q: RowQuery): FolderEntryNode[] {
  const entries = ix.result.entries
  const term = q.term
  if (q.flatten) {
    const rows: FolderEntryNode[] = []
    entries.forEach((e, i) => {
      if (!isPureFolder(e) && passesFilter(e, q.filter) && matches(ix, i, term, true)) rows.push(e)
    })
    if (q.sortKey !== 'default') rows.sort((a, b) => compareEntries(a, b, q.sortKey, q.sortDir, true))
    return rows
  }
  let rows: FolderEntryNode[]
  if (q.filter === 'all' && !term) {
    rows = q.collapsed.size ? entries.filter((e) => !underCollapsed(e.parentRel, q.collapsed)) : entries.slice()
  } else {
    const shown = new Set<string>()
    const gather = (rel: string) => {
      for (let p = rel; p && !shown.has(p); p = parentOf(p)) shown.add(p)
    }
    entries.forEach((e, i) => {
      if (isPureFolder(e)) {
        const byStatus = (q.filter === 'leftOrphan' && e.status === 'leftOrphan') || (q.filter === 'rightOrphan' && e.status === 'rightOrphan')
          || (q.filter === 'all' && !!term && matches(ix, i, term, false))
        if (byStatus && matches(ix, i, term, false)) gather(e.relPath)
      } else if (passesFilter(e, q.filter) && matches(ix, i, term, true)) {
        gather(e.relPath)
      }
    })
    rows = entries.filter((e) => shown.has(e.relPath) && (term || !underCollapsed(e.parentRel, q.collapsed)))
  }
  return q.sortKey === 'default' ? rows : sortAsTree(rows, q.sortKey, q.sortDir)
}

export function sortAsTree(rows: FolderEntryNode[], key: SortKey, dir: SortDir): FolderEntryNode[] {
  const present = new Set(rows.map((r) => r.relPath))
  const children = new Map<string, FolderEntryNode[]>()
  for (const r of rows) {
    const parent = r.parentRel && present.has(r.parentRel) ? r.parentRel : ''
    let list = children.get(parent)
    if (!list) children.set(parent, (list = []))
    list.push(r)
  }
  for (const list of children.values()) {
    list.sort((a, b) => (a.isDir === b.isDir ? compareEntries(a, b, key, dir, false) : a.isDir ? -1 : 1))
  }
  const out: FolderEntryNode[] = []
  const stack: FolderEntryNode[] = [...(children.get('') ?? [])].reverse()
  while (stack.length) {
    const r = stack.pop()!
    out.push(r)
    const kids = children.get(r.relPath)
    if (kids && r.relPath) for (let i = kids.length - 1; i >= 0; i--) stack.push(kids[i])
  }
  return out
}

// Header clicks cycle ascending, descending, then back to the result's own order.
export function nextSort(curKey: SortKey, curDir: SortDir, clicked: SortKey): { key: SortKey; dir: SortDir } {
  if (curKey !== clicked) return { key: clicked, dir: 'asc' }
  if (curDir === 'asc') return { key: clicked, dir: 'desc' }
  return { key: 'default', dir: 'asc' }
}

// ---- navigation ----

export function nextDiffTarget(diffs: readonly FolderEntryNode[], anchor: string | null, forward: boolean): FolderEntryNode | null {
  if (!diffs.length) return null
  const at = anchor === null ? -1 : diffs.findIndex((e) => e.relPath === anchor)
  if (at < 0) return forward ? diffs[0] : diffs[diffs.length - 1]
  const n = diffs.length
  return diffs[(at + (forward ? 1 : -1) + n) % n]
}

export function ancestorsOf(rel: string): string[] {
  const out: string[] = []
  for (let p = parentOf(rel); p; p = parentOf(p)) out.push(p)
  return out
}

// Expand Diffs: the folders kept open are the ancestors of differing entries.
export function expandDiffsCollapsed(entries: readonly FolderEntryNode[]): { collapsed: Set<string>; kept: number } {
  const keep = new Set<string>()
  for (const e of differingEntries(entries)) for (const a of ancestorsOf(e.relPath)) keep.add(a)
  const collapsed = new Set<string>()
  for (const e of entries) if (e.isDir && !keep.has(e.relPath)) collapsed.add(e.relPath)
  return { collapsed, kept: keep.size }
}

export function quickSelect(ix: ResultIndex, filter: StatusFilter, term: string, kind: 'diffs' | 'leftOrphan' | 'rightOrphan' | 'newer' | 'renamed' | 'invert', selected: ReadonlySet<string>): Set<string> {
  const base = visibleRows(ix, { filter, term, sortKey: 'default', sortDir: 'asc', collapsed: new Set(), flatten: true })
  const pick = (e: FolderEntryNode) => {
    switch (kind) {
      case 'diffs': return e.status !== 'same'
      case 'newer': return e.status === 'leftNewer' || e.status === 'rightNewer'
      case 'invert': return !selected.has(e.relPath)
      default: return e.status === kind
    }
  }
  return new Set(base.filter(pick).map((e) => e.relPath))
}

// ---- roots and paths (Linux: exact roots, "/" only) ----

export function normRoot(p: string): string {
  const t = String(p ?? '')
  const s = t.replace(/\/+$/, '')
  return s || (t ? '/' : '')
}

export function rootsDiffer(result: FolderCompareResult | null, left: string, right: string): boolean {
  if (!result) return true
  return normRoot(result.leftRoot) !== normRoot(left) || normRoot(result.rightRoot) !== normRoot(right)
}

// An outside change re-compares unless every changed path is unrelated to both roots.
export function changeConcernsRoots(paths: readonly string[] | null | undefined, roots: readonly string[]): boolean {
  if (!paths || !paths.length) return true
  const rs = roots.map(normRoot).filter(Boolean)
  const within = (a: string, b: string) => a === b || a.startsWith(b === '/' ? '/' : b + '/')
  return paths.some((raw) => {
    const p = normRoot(raw)
    return rs.some((r) => within(p, r) || within(r, p))
  })
}

// A remote root in its byte form ("remote://id%/…", for a path that is not UTF-8) reads "%" as an escape: a name
// joined to it keeps its own "%".
const byteFormRemote = /^\s*remote:\/\/[^/]*%\s*\//
export function sidePath(root: string, rel: string): string {
  const r = String(root ?? '').replace(/\/+$/, '')
  return `${r}/${byteFormRemote.test(r) ? rel.replaceAll('%', '%25') : rel}`
}

export function lastPathSegment(p: string): string {
  const t = String(p ?? '').replace(/[\\/]+$/, '')
  const i = Math.max(t.lastIndexOf('/'), t.lastIndexOf('\\'))
  return i < 0 ? t : t.slice(i + 1)
}

// ---- options and view defaults ----

export interface ViewToggles { ignoreEmptyDirs: boolean; useDefaultExcludes: boolean; detectRenames: boolean; flattenView: boolean }

export function readViewDefaults(d: Record<string, unknown> | undefined): { criteria: Criteria } & ViewToggles {
  const o = d ?? {}
  const b = (k: string, def: boolean) => (typeof o[k] === 'boolean' ? (o[k] as boolean) : def)
  const c = o['folderCompare.criteria']
  return {
    criteria: CRITERIA.includes(c as Criteria) ? (c as Criteria) : 'binary',
    ignoreEmptyDirs: b('folderCompare.ignoreEmptyDirs', false),
    useDefaultExcludes: b('folderCompare.useDefaultExcludes', true),
    detectRenames: b('folderCompare.detectRenames', false),
    flattenView: b('folderCompare.flattenView', false),
  }
}

export function viewDefaultsObject(base: Record<string, unknown> | undefined, criteria: Criteria, t: ViewToggles): Record<string, unknown> {
  return {
    ...(base ?? {}),
    'folderCompare.criteria': criteria,
    'folderCompare.ignoreEmptyDirs': t.ignoreEmptyDirs,
    'folderCompare.useDefaultExcludes': t.useDefaultExcludes,
    'folderCompare.detectRenames': t.detectRenames,
    'folderCompare.flattenView': t.flattenView,
  }
}

export function compareOptions(criteria: Criteria, masks: string, t: ViewToggles, toleranceSecs: number | undefined) {
  const { includeMasks, excludeMasks } = parseMaskText(masks, t.useDefaultExcludes)
  return {
    criteria,
    timestampToleranceSecs: typeof toleranceSecs === 'number' && Number.isFinite(toleranceSecs) ? Math.trunc(toleranceSecs) : 2,
    includeMasks,
    excludeMasks,
    ignoreEmptyDirs: t.ignoreEmptyDirs,
    followSymlinks: false,
    maxDepth: null,
    textRules: {
      ignoreCase: false, whitespace: 'exact', ignoreBlankLines: false, ignoreLineEndings: true, ignoreComments: false,
      unimportantRegexes: [], algorithm: 'myers', computeInline: false,
    },
    detectRenames: t.detectRenames,
  }
}

// ---- opening entries ----

export function archiveTypeLabel(name: string): string {
  const n = name.toLowerCase()
  if (n.endsWith('.tar.gz')) return 'TAR.GZ'
  const i = name.lastIndexOf('.')
  return i < 0 || i === name.length - 1 ? 'ARCHIVE' : name.slice(i + 1).toUpperCase()
}

export interface OpenTarget { left: string; right: string; title: string; archive: boolean }

export function openTarget(e: FolderEntryNode, byPath: ReadonlyMap<string, FolderEntryNode>): OpenTarget {
  let left = e.left?.fullPath ?? ''
  let right = e.right?.fullPath ?? ''
  let title = e.name
  const pair = e.status === 'renamed' && e.pairedRelPath ? byPath.get(e.pairedRelPath) : undefined
  if (pair) {
    if (!e.left && pair.left) { left = pair.left.fullPath; title = `${pair.name} ↔ ${e.name}` }
    else if (!e.right && pair.right) { right = pair.right.fullPath; title = `${e.name} ↔ ${pair.name}` }
  }
  if (e.isArchive && left && right) return { left, right, title: `${e.name} (${archiveTypeLabel(e.name)})`, archive: true }
  return { left, right, title, archive: false }
}

// ---- row presentation ----

export function statusLabelKey(e: FolderEntryNode): { key?: string; zh?: string; en?: string; count?: number } {
  if (isPureFolder(e)) {
    if (e.status === 'same') return { key: 'identical' }
    const n = e.diffChildCount ?? 0
    if (n > 0) {
      return e.contentDiff ? { zh: `含 ${n} 处内容差异`, en: `${n} diff(s)`, count: n } : { zh: `含 ${n} 处差异`, en: `${n} change(s)`, count: n }
    }
  } else if (hasContentDiff(e)) {
    if (e.status === 'leftNewer') return { zh: '内容差异 · 左新', en: 'Diff · L Newer' }
    if (e.status === 'rightNewer') return { zh: '内容差异 · 右新', en: 'Diff · R Newer' }
    return { zh: '内容差异', en: 'Content Diff' }
  }
  switch (e.status) {
    case 'same': return { key: 'identical' }
    case 'diff': return { key: 'different' }
    case 'leftNewer': case 'rightNewer': case 'leftOrphan': case 'rightOrphan': return { key: e.status }
    case 'renamed': return { zh: '重命名', en: 'Renamed' }
    default: return { zh: 'ERR', en: 'ERR' }
  }
}

// The menu box of 240 × 420 stays inside the window, at least 6 px from its left and top edges.
export function contextMenuPosition(x: number, y: number, w: number, h: number): { x: number; y: number } {
  return { x: Math.max(6, Math.min(x, w - 240)), y: Math.max(6, Math.min(y, h - 420)) }
}
