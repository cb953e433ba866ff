import { supportedLocales } from '../i18n'
import type { AppPreferences, EffectivePolicyDto } from './types'

export function normalizePreferences(p: Partial<AppPreferences> | null | undefined): AppPreferences {
  const v = (p ?? {}) as Partial<AppPreferences>
  const b = (x: unknown, d: boolean) => (typeof x === 'boolean' ? x : d)
  const n = (x: unknown, d: number) => (typeof x === 'number' && Number.isFinite(x) ? x : d)
  const s = (x: unknown, d: string) => (typeof x === 'string' ? x : d)
  return {
    ...v,
    locale: s(v.locale, '') || 'auto',
    theme: s(v.theme, '') || 'light',
    fontSize: n(v.fontSize, 13),
    tabSize: n(v.tabSize, 4),
    showLineNumbers: b(v.showLineNumbers, true),
    showWhitespace: b(v.showWhitespace, false),
    wordWrap: b(v.wordWrap, false),
    confirmBeforeDelete: b(v.confirmBeforeDelete, true),
    timestampToleranceSecs: n(v.timestampToleranceSecs, 2),
    editorFontFamily: s(v.editorFontFamily, ''),
    checkUpdates: b(v.checkUpdates, true),
    updateChannel: v.updateChannel === 'beta' ? 'beta' : 'stable',
    desktopPrivacyAck: b(v.desktopPrivacyAck, false),
    autoRefresh: b(v.autoRefresh, true),
    viewDefaults: v.viewDefaults && typeof v.viewDefaults === 'object' && !Array.isArray(v.viewDefaults) ? { ...v.viewDefaults } : {},
    skippedUpdateVersion: s(v.skippedUpdateVersion, ''),
    permanentDelete: b(v.permanentDelete, false),
    enableAuditLog: b(v.enableAuditLog, false),
    maxTextFileMb: n(v.maxTextFileMb, 64),
    allowAnonymousTelemetry: b(v.allowAnonymousTelemetry, false),
    restoreLastTabs: b(v.restoreLastTabs, true),
    reduceMotion: b(v.reduceMotion, false),
  }
}

const clamp = (x: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, x))
function num(x: unknown): number {
  return typeof x === 'number' ? x : typeof x === 'string' && x.trim() !== '' ? Number(x) : NaN
}

// The native side reads these fields as integers, so fractions are rounded before clamping.
export function correctForApply(p: AppPreferences): AppPreferences {
  const fs = Math.round(num(p.fontSize))
  const ts = Math.round(num(p.tabSize))
  const tol = Math.round(num(p.timestampToleranceSecs))
  const mb = Math.round(num(p.maxTextFileMb))
  return {
    ...p,
    fontSize: Number.isNaN(fs) || fs === 0 ? 13 : clamp(fs, 10, 24),
    tabSize: Number.isNaN(ts) || ts === 0 ? 4 : clamp(ts, 1, 16),
    timestampToleranceSecs: Number.isNaN(tol) ? 0 : clamp(tol, 0, 3600),
    editorFontFamily: String(p.editorFontFamily ?? '').trim(),
    maxTextFileMb: Number.isNaN(mb) || mb === 0 ? 64 : clamp(mb, 16, 512),
  }
}

export function isLocked(policy: EffectivePolicyDto | null | undefined, field: string): boolean {
  return !!policy?.lockedFields?.includes(field)
}

export function maxTextLimit(policy: EffectivePolicyDto | null | undefined): number {
  return typeof policy?.maxTextFileMb === 'number' ? policy.maxTextFileMb : 256
}

export function exportPreferencesFile(prefs: AppPreferences): string {
  return JSON.stringify({ format: 'paravonix-preferences', version: 1, exportedAt: new Date().toISOString(), preferences: prefs }, null, 2)
}

/** Applies a preferences file over the working copy; null when the text is not a JSON object. */
export function importPreferences(text: string, working: AppPreferences, policy: EffectivePolicyDto | null): AppPreferences | null {
  let doc: unknown
  try { doc = JSON.parse(text) } catch { return null }
  if (!doc || typeof doc !== 'object' || Array.isArray(doc)) return null
  let src = doc as Record<string, unknown>
  if (src.format === 'paravonix-preferences' && src.preferences && typeof src.preferences === 'object' && !Array.isArray(src.preferences)) {
    src = src.preferences as Record<string, unknown>
  }
  const out: AppPreferences = { ...working }
  const finite = (x: unknown): x is number => typeof x === 'number' && Number.isFinite(x)
  if (src.locale === 'auto' || (typeof src.locale === 'string' && (supportedLocales as readonly string[]).includes(src.locale))) out.locale = src.locale as string
  if (typeof src.theme === 'string' && ['auto', 'light', 'dark', 'eyecare'].includes(src.theme)) out.theme = src.theme
  if (finite(src.fontSize)) out.fontSize = clamp(Math.round(src.fontSize), 10, 24)
  if (src.tabSize === 2 || src.tabSize === 4 || src.tabSize === 8) out.tabSize = src.tabSize
  if (finite(src.timestampToleranceSecs)) out.timestampToleranceSecs = clamp(Math.round(src.timestampToleranceSecs), 0, 60)
  if (typeof src.editorFontFamily === 'string') out.editorFontFamily = src.editorFontFamily.slice(0, 200)
  for (const k of ['showLineNumbers', 'showWhitespace', 'wordWrap', 'confirmBeforeDelete', 'autoRefresh', 'restoreLastTabs', 'reduceMotion'] as const) {
    if (typeof src[k] === 'boolean') out[k] = src[k] as boolean
  }
  for (const k of ['permanentDelete', 'checkUpdates', 'enableAuditLog'] as const) {
    if (typeof src[k] === 'boolean' && !isLocked(policy, k)) out[k] = src[k] as boolean
  }
  if (finite(src.maxTextFileMb) && !isLocked(policy, 'maxTextFileMb')) out.maxTextFileMb = clamp(Math.round(src.maxTextFileMb), 16, maxTextLimit(policy))
  return out
}

export const fontPresets: ReadonlyArray<{ label: string; value: string }> = [
  { label: 'prefFontSystemDefault', value: '' },
  { label: 'JetBrains Mono', value: "'JetBrains Mono', monospace" },
  { label: 'Cascadia Code', value: "'Cascadia Code', monospace" },
  { label: 'Fira Code', value: "'Fira Code', monospace" },
  { label: 'Consolas', value: "Consolas, 'Courier New', monospace" },
  { label: 'SF Mono / Menlo', value: "'SF Mono', Menlo, Monaco, monospace" },
]
