export const DRAFTS_KEY = 'paravonix.unsavedDrafts.v1'
export const MAX_DRAFTS = 12
export const MAX_DRAFT_CHARS = 1_000_000
export const MAX_TOTAL_CHARS = 3_000_000
export const draftContentLimit = MAX_DRAFT_CHARS - 4096
const DISCARD_MS = 1500

interface DraftRecord { savedAt: number; size: number; data: Record<string, unknown> }
type DraftMap = Record<string, DraftRecord>

const discarded = new Set<string>()

export function draftKey(kind: string, left: string, right: string, base = '', output = ''): string | null {
  // Paths are compared exactly: on Linux a backslash is a file-name character.
  const norm = (p: string) => String(p ?? '').trim()
  const [l, r, b, o] = [norm(left), norm(right), norm(base), norm(output)]
  if (!l && !r && !b && !o) return null
  if (kind === 'textCompare') return `tc|${l}|${r}`
  if (kind === 'tableCompare') return `tb|${l}|${r}`
  return `tm|${l}|${b}|${r}|${o}`
}

function readDrafts(): DraftMap {
  try {
    const raw = localStorage.getItem(DRAFTS_KEY)
    if (!raw) return {}
    const v = JSON.parse(raw)
    return v && typeof v === 'object' && !Array.isArray(v) ? (v as DraftMap) : {}
  } catch {
    return {}
  }
}

function isObj(v: unknown): v is Record<string, unknown> {
  return !!v && typeof v === 'object' && !Array.isArray(v)
}

export function writeDrafts(map: DraftMap): boolean {
  const entries = Object.entries(map)
    .filter(([, r]) => isObj(r) && typeof r.savedAt === 'number')
    .sort((a, b) => b[1].savedAt - a[1].savedAt)
  const kept: Array<[string, DraftRecord]> = []
  let total = 0
  for (const [key, rec] of entries) {
    if (kept.length >= MAX_DRAFTS) break
    let size = typeof rec.size === 'number' ? rec.size : -1
    if (size < 0) {
      try { size = JSON.stringify(rec.data).length } catch { continue }
    }
    if (size > MAX_DRAFT_CHARS) continue
    if (total + size > MAX_TOTAL_CHARS && kept.length > 0) break
    kept.push([key, { savedAt: rec.savedAt, size, data: rec.data }])
    total += size
  }
  try {
    if (!kept.length) {
      localStorage.removeItem(DRAFTS_KEY)
      return true
    }
  } catch {
    return false
  }
  while (kept.length > 0) {
    try {
      localStorage.setItem(DRAFTS_KEY, JSON.stringify(Object.fromEntries(kept)))
      return true
    } catch {
      if (kept.length <= 1) return false
      kept.pop()
    }
  }
  return false
}

export function saveDraft(key: string | null, draft: Record<string, unknown>): boolean {
  if (!key || discarded.has(key)) return false
  let size: number
  try {
    const json = JSON.stringify(draft)
    if (json === undefined) return false
    size = json.length
  } catch {
    return false
  }
  if (size > MAX_DRAFT_CHARS) {
    removeDraft(key)
    return false
  }
  const map = readDrafts()
  map[key] = { savedAt: Number(draft.savedAt), size, data: draft }
  return writeDrafts(map)
}

export function loadDraft(key: string | null): Record<string, unknown> | null {
  if (!key) return null
  const rec = readDrafts()[key]
  return rec && isObj(rec.data) ? rec.data : null
}

export function removeDraft(key: string | null): void {
  if (!key) return
  const map = readDrafts()
  if (!(key in map)) return
  delete map[key]
  writeDrafts(map)
}

export function discardDraft(kind: string, left: string, right: string, base = '', output = ''): void {
  if (kind !== 'textCompare' && kind !== 'textMerge' && kind !== 'tableCompare') return
  const key = draftKey(kind, left, right, base, output)
  if (!key) return
  discarded.add(key)
  removeDraft(key)
  setTimeout(() => discarded.delete(key), DISCARD_MS)
}

const p2 = (v: number) => String(v).padStart(2, '0')
export function draftTimeLabel(value: string | number): string {
  const d = new Date(value)
  if (Number.isNaN(d.getTime())) return ''
  const time = `${p2(d.getHours())}:${p2(d.getMinutes())}:${p2(d.getSeconds())}`
  const now = new Date()
  const today = d.getFullYear() === now.getFullYear() && d.getMonth() === now.getMonth() && d.getDate() === now.getDate()
  return today ? time : `${p2(d.getMonth() + 1)}-${p2(d.getDate())} ${time}`
}
