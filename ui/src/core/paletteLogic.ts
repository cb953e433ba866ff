import { translate as t } from '../i18n'
import { baseName } from './highlight'
import { kindOrder } from './types'
import type { RecentComparison, SavedSession } from './types'

export interface PaletteEntry {
  type: 'command' | 'saved' | 'recent'
  key: string
  label: string
  subtitle?: string
  icon: string
  badge?: string
  hint?: string
  search: string
  session?: SavedSession
  recent?: RecentComparison
}

export interface PaletteHost { harmony: boolean; appStore: boolean }

export function paletteCommands(host: PaletteHost): PaletteEntry[] {
  const c = (key: string, label: string, icon: string, hint?: string): PaletteEntry =>
    ({ type: 'command', key, label, icon, hint, search: `${label} ${key}`.toLowerCase() })
  const list: PaletteEntry[] = []
  for (const k of kindOrder) {
    if (k === 'gitCompare' && host.appStore) continue
    list.push(c(`new:${k}`, t('cmdNewPrefix') + t(k), k))
  }
  list.push(c('action:clipboardCompare', t('clipboardCompare'), 'clipboard', 'Ctrl+Shift+V'))
  list.push(c('modal:duplicates', t('cmdToolPrefix') + t('duplicateFinder') + ' (SHA-256)', 'duplicate'))
  list.push(c('tab:home', t('cmdGoHome'), 'home'))
  list.push(c('tab:reopenClosed', t('cmdReopenClosed'), 'refresh', 'Ctrl+Shift+T'))
  list.push(c('tab:duplicateActive', t('cmdDuplicateTab'), 'copy'))
  list.push(c('tab:closeActive', t('cmdCloseActive'), 'close', 'Ctrl+W'))
  list.push(c('tab:closeOthers', t('cmdCloseOthers'), 'close'))
  list.push(c('tab:closeAll', t('cmdCloseAll'), 'close'))
  list.push(c('sessions:export', t('cmdExportSessions'), 'download'))
  list.push(c('sessions:import', t('cmdImportSessions'), 'folder'))
  for (const k of ['folderCompare', 'folderMerge', 'textCompare', 'textMerge', 'patchApply', 'tableCompare', 'hexCompare', 'pictureCompare', 'gitCompare']) {
    if (k === 'gitCompare' && host.appStore) continue
    list.push(c(`demo:${k}`, t('cmdDemoPrefix') + t(k), 'sparkle'))
  }
  list.push(c('theme:light', t('cmdThemePrefix') + t('themeLight'), 'sun'))
  list.push(c('theme:dark', t('cmdThemePrefix') + t('themeDark'), 'moon'))
  list.push(c('theme:eyecare', t('cmdThemePrefix') + t('themeEyecare'), 'leaf'))
  list.push(c('lang:toggle', t('cmdToggleLang'), 'globe'))
  list.push(c('modal:preferences', t('cmdOpenPrefs'), 'settings'))
  list.push(c('modal:shortcuts', t('cmdOpenShortcuts'), 'keyboard', 'F1'))
  list.push(c('modal:about', host.harmony ? t('privacyAndAbout') : t('about'), 'check'))
  if (!host.harmony) {
    if (!host.appStore) list.push(c('action:checkUpdates', t('cmdCheckUpdates'), 'update'))
    list.push(c('action:exportDiagnostics', t('cmdExportDiagnostics'), 'download'))
  }
  return list
}

function joinPaths(l: string, r: string): string {
  return [l, r].filter(Boolean).join(' ⇄ ')
}

export function paletteEntries(host: PaletteHost, sessions: SavedSession[], recents: RecentComparison[], query: string): PaletteEntry[] {
  const saved: PaletteEntry[] = sessions.map((s) => {
    const joined = joinPaths(s.leftPath, s.rightPath)
    return {
      type: 'saved', key: `saved:${s.id}`, label: s.name || joined || t(s.kind),
      subtitle: s.folder ? `${s.folder} · ${joined}` : joined, icon: s.kind, badge: t('cmdSavedBadge'), session: s,
      search: [s.name, s.folder, s.notes, s.kind, t(s.kind), s.leftPath, s.rightPath, s.basePath ?? ''].join(' ').toLowerCase(),
    }
  })
  const recent: PaletteEntry[] = recents.map((r) => {
    const a = baseName(r.leftPath) || r.leftPath
    const b = baseName(r.rightPath) || r.rightPath
    return {
      type: 'recent', key: `recent:${r.id}`, label: joinPaths(a, b) || t(r.kind),
      subtitle: joinPaths(r.leftPath, r.rightPath), icon: r.kind, badge: t('cmdRecentBadge'), recent: r,
      search: [r.kind, t(r.kind), r.leftPath, r.rightPath, r.basePath ?? ''].join(' ').toLowerCase(),
    }
  })
  const cmds = paletteCommands(host)
  const q = query.trim().toLowerCase()
  if (!q) return [...cmds, ...saved.slice(0, 6), ...recent.slice(0, 6)]
  const words = q.split(/\s+/)
  return [...cmds, ...saved, ...recent].filter((e) => words.every((w) => e.search.includes(w)))
}
