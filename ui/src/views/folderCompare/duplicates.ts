// The duplicate finder dialog's state and steps. The state lives at module level so that closing and
// reopening the dialog shows the last root and groups until a new scan.
import { reactive } from 'vue'

export interface DuplicateGroup { sha256: string; size: number; paths: string[] }

export const dupState = reactive({
  root: '',
  scanning: false,
  scanned: false,
  error: '',
  groups: [] as DuplicateGroup[],
})
export type DupState = typeof dupState

export function reclaimable(groups: readonly DuplicateGroup[]): number {
  return groups.reduce((a, g) => a + g.size * Math.max(0, g.paths.length - 1), 0)
}

// One copy gone: the group with that digest loses the path, and groups left with fewer than two go.
export function withoutPath(groups: readonly DuplicateGroup[], sha256: string, path: string): DuplicateGroup[] {
  return groups
    .map((g) => (g.sha256 === sha256 ? { ...g, paths: g.paths.filter((p) => p !== path) } : g))
    .filter((g) => g.paths.length >= 2)
}

export interface DupDeps {
  find(root: string): Promise<DuplicateGroup[]>
  remove(path: string, permanent: boolean): Promise<unknown>
  confirm(message: string, opts: { title: string; danger: boolean }): Promise<boolean>
  notify(text: string, level: 'info' | 'success' | 'error'): void
  t(key: string, params?: Record<string, string>): string
  errText(e: unknown): string
}

export async function scanDuplicates(s: DupState, d: DupDeps): Promise<void> {
  const root = s.root.trim()
  if (!root || s.scanning) return
  s.scanning = true
  s.error = ''
  s.scanned = false
  try {
    s.groups = await d.find(root)
    s.scanned = true
  } catch (e) {
    s.error = d.errText(e)
    d.notify(s.error, 'error')
  } finally {
    s.scanning = false
  }
}

export async function deleteCopy(s: DupState, d: DupDeps, sha256: string, path: string, permanent: boolean, confirmBeforeDelete: boolean): Promise<boolean> {
  if (confirmBeforeDelete || permanent) {
    const ok = permanent
      ? await d.confirm(d.t('dupPermWarn', { path }), { title: d.t('dupConfirmPermTitle'), danger: true })
      : await d.confirm(`${d.t('dupDeleteConfirm')}\n${path}`, { title: d.t('dupConfirmDelTitle'), danger: true })
    if (!ok) return false
  }
  try {
    await d.remove(path, permanent)
  } catch (e) {
    d.notify(d.errText(e), 'error')
    return false
  }
  s.groups = withoutPath(s.groups, sha256, path)
  d.notify(`${d.t('dupDeletedToast')}: ${path}`, 'success')
  return true
}
