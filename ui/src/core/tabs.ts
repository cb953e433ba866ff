import { translate } from '../i18n'
import { baseName } from './highlight'

export interface Tab {
  id: string
  title: string
  kind: string
  leftPath: string
  rightPath: string
  basePath?: string
  outputPath?: string
  refreshNonce: number
  refreshPaths: string[]
  initialLeftText?: string
  initialBaseText?: string
  initialRightText?: string
  initialLeftLabel?: string
  initialRightLabel?: string
  dirty?: boolean
  statusText?: string
}

export const homeTab = (): Tab => ({ id: 'home', title: '', kind: 'home', leftPath: '', rightPath: '', refreshNonce: 0, refreshPaths: [] })

export function newTabId(now = Date.now()): string {
  return `tab-${now}-${Math.random().toString(36).slice(2, 6)}`
}

export function tabTitle(kind: string, left: string, right: string, leftLabel = '', rightLabel = ''): string {
  // A dropped picture's path is a data URL: its name is the label the drop gave.
  const a = (isDataUrl(left) ? '' : baseName(left)) || leftLabel
  const b = (isDataUrl(right) ? '' : baseName(right)) || rightLabel
  if (kind === 'gitCompare') {
    if (a && right) return `${a} (${right})`
    if (a) return `Git: ${a}`
    return translate(kind)
  }
  if (a && b) return `${a} ⇄ ${b}`
  if (a) return `${a} ⇄ …`
  if (b) return `… ⇄ ${b}`
  return translate(kind)
}

const CLOSED_TEXT_LIMIT = 262_144
export const CLOSED_STACK_LIMIT = 20

export function closedRecord(tab: Tab): Tab {
  const keep = (path: string | undefined, text: string | undefined) =>
    !String(path ?? '').trim() && text !== undefined && text.length <= CLOSED_TEXT_LIMIT ? text : undefined
  return {
    ...tab,
    dirty: false,
    refreshNonce: 0,
    refreshPaths: [],
    initialLeftText: keep(tab.leftPath, tab.initialLeftText),
    initialBaseText: keep(tab.basePath, tab.initialBaseText),
    initialRightText: keep(tab.rightPath, tab.initialRightText),
  }
}

export const LAST_TABS_KEY = 'paravonix.lastTabs.v1'

export function lastTabsRecord(tabs: Tab[], activeId: string): { activeIdx: number; items: Array<Record<string, string | undefined>> } {
  const items = tabs
    .filter((t) => t.kind !== 'home' && (t.leftPath || t.rightPath || t.basePath) && !isDataUrl(t.leftPath) && !isDataUrl(t.rightPath))
    .slice(0, 16)
    .map((t) => ({ kind: t.kind, title: t.title, leftPath: t.leftPath, rightPath: t.rightPath, basePath: t.basePath, outputPath: t.outputPath }))
  const active = tabs.find((t) => t.id === activeId)
  const activeIdx = !active || active.kind === 'home'
    ? -1
    : items.findIndex((i) => i.kind === active.kind && i.leftPath === active.leftPath && i.rightPath === active.rightPath)
  return { activeIdx, items }
}

/** Index the dragged tab lands on, or null when the move is refused. */
export function reorderTabs<T>(list: T[], from: number, to: number): T[] | null {
  if (from <= 0 || to <= 0 || from === to || from >= list.length || to >= list.length) return null
  const copy = list.slice()
  const [moved] = copy.splice(from, 1)
  copy.splice(to, 0, moved)
  return copy
}

export function platformLabel(platform: string | undefined, harmony: boolean): string {
  if (harmony) return translate('tabLocalOffline')
  const p = String(platform ?? '').toLowerCase()
  if (p.includes('win')) return 'Windows'
  if (p.includes('mac') || p.includes('darwin')) return 'macOS'
  if (p.includes('linux')) return 'Linux'
  return translate('tabDesktopPlatform')
}

export function isBlankTab(t: Tab): boolean {
  return !t.leftPath.trim() && !t.rightPath.trim() && !String(t.basePath ?? '').trim() &&
    t.initialLeftText === undefined && t.initialBaseText === undefined && t.initialRightText === undefined
}

export const isDataUrl = (p: string | undefined) => /^data:/i.test(p ?? '')

export function isPatchFile(p: string): boolean {
  return /\.(patch|diff)$/i.test(p.trim())
}

export function dropFitsTab(tabKind: string, dropped: string): boolean {
  switch (tabKind) {
    case 'home': return false
    case 'gitCompare': case 'folderCompare': case 'folderSync': case 'folderMerge': return dropped === 'folderCompare'
    case 'pictureCompare': return dropped === 'pictureCompare'
    case 'tableCompare': return dropped === 'tableCompare' || dropped === 'textCompare'
    case 'hexCompare': return dropped !== 'folderCompare'
    case 'textCompare': case 'textMerge': case 'patchApply': return ['textCompare', 'tableCompare', 'patchApply'].includes(dropped)
    default: return false
  }
}
