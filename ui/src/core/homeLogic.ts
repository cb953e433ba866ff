import { translate } from '../i18n'
import { baseName } from './highlight'
import type { RecentComparison, SavedSession, SessionKind } from './types'
import { isSessionKind } from './types'

export function kindLabel(kind: string): string {
  return translate(kind)
}

export function relativeTime(iso: string | null | undefined, now = Date.now()): string {
  if (!iso) return ''
  const t = new Date(iso).getTime()
  if (Number.isNaN(t)) return ''
  const s = Math.max(0, Math.floor((now - t) / 1000))
  if (s < 60) return translate('timeJustNow')
  if (s < 3600) return translate('timeMinsAgo', { n: Math.floor(s / 60) })
  if (s < 86400) return translate('timeHoursAgo', { n: Math.floor(s / 3600) })
  if (s < 30 * 86400) return translate('timeDaysAgo', { n: Math.floor(s / 86400) })
  const d = new Date(t)
  return `${d.getMonth() + 1}/${d.getDate()}`
}

export function filterSessions(sessions: SavedSession[], query: string, hideGit: boolean): SavedSession[] {
  const q = query.trim().toLowerCase()
  const list = sessions.filter((s) => !(hideGit && s.kind === 'gitCompare')).filter((s) => {
    if (!q) return true
    return [s.name, s.folder, s.leftPath, s.rightPath, s.basePath ?? ''].some((v) => String(v ?? '').toLowerCase().includes(q))
  })
  return list.map((s, i) => [s, i] as const).sort((a, b) => (Number(!!b[0].pinned) - Number(!!a[0].pinned)) || a[1] - b[1]).map(([s]) => s)
}

export function filterRecents(recents: RecentComparison[], query: string, hideGit: boolean): RecentComparison[] {
  const q = query.trim().toLowerCase()
  return recents.filter((r) => !(hideGit && r.kind === 'gitCompare')).filter((r) => {
    if (!q) return true
    return [r.leftPath, r.rightPath, r.basePath ?? '', kindLabel(r.kind)].some((v) => String(v ?? '').toLowerCase().includes(q))
  })
}

export function recentName(r: RecentComparison): string {
  const a = baseName(r.leftPath) || r.leftPath
  const b = baseName(r.rightPath) || r.rightPath
  const c = baseName(r.basePath ?? '') || (r.basePath ?? '')
  if (r.kind === 'gitCompare') return r.rightPath ? `${a} (${b})` : a
  if (c) return `${a} / ${c} / ${b}`
  return `${a} ⇄ ${b}`
}

// ---- session import ----
export const IMPORT_MAX_CHARS = 2_097_152
export const IMPORT_MAX_ENTRIES = 500

// eslint-disable-next-line no-control-regex
const CTRL = /[\u0000-\u001f\u007f]/g
// eslint-disable-next-line no-control-regex
const NOTE_CTRL = /[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f]/g

function clean(v: unknown, max: number): string {
  return typeof v === 'string' ? v.replace(CTRL, '').trim().slice(0, max) : ''
}

export interface ImportedSession {
  id: ''; name: string; kind: SessionKind; folder: string; leftPath: string; rightPath: string
  basePath: string | null; outputPath: string | null; pinned: boolean; notes: string; updatedAt: ''; optionsJson: null
}

export class ImportTooLarge extends Error {}

/** Parses an export file or a bare list; gives the valid sessions to store. */
export function parseSessionImport(text: string): ImportedSession[] {
  if (text.length > IMPORT_MAX_CHARS) throw new ImportTooLarge(translate('tabImportTooLarge'))
  const doc = JSON.parse(text)
  const entries: unknown[] = Array.isArray(doc) ? doc : Array.isArray(doc?.sessions) ? doc.sessions : []
  const out: ImportedSession[] = []
  for (const e of entries.slice(0, IMPORT_MAX_ENTRIES)) {
    if (!e || typeof e !== 'object' || Array.isArray(e)) continue
    const o = e as Record<string, unknown>
    if (!isSessionKind(o.kind)) continue
    const name = clean(o.name, 120)
    if (!name) continue
    const base = clean(o.basePath, 4096)
    const output = clean(o.outputPath, 4096)
    out.push({
      id: '', name, kind: o.kind, folder: clean(o.folder, 80) || translate('sessionFolderDefault'),
      leftPath: clean(o.leftPath, 4096), rightPath: clean(o.rightPath, 4096),
      basePath: base || null, outputPath: output || null, pinned: o.pinned === true,
      notes: typeof o.notes === 'string' ? o.notes.replace(NOTE_CTRL, '').slice(0, 2000) : '',
      updatedAt: '', optionsJson: null,
    })
  }
  return out
}
