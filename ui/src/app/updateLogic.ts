// Update offers and the usage ping, as plain functions: version order, cleaning the native answer, the device
// id and the ping record.
export const SITE_ORIGIN = 'https://services.paravonix.invalid'
export const REPO_PAGE = 'https://code.paravonix.invalid/paravonix/paravonix'
export const PRODUCT_PAGE = `${SITE_ORIGIN}/paravonix.html`
export const PING_ENDPOINT = `${SITE_ORIGIN}/api/v1/inquiry/device-ping`
export const DEVICE_ID_KEY = 'kivo_device_id'
export const OPTOUT_KEY = 'kivo_telemetry_optout'

export interface UpdateCheckResult {
  currentVersion: string
  latestVersion: string
  hasUpdate: boolean
  releaseUrl: string
  releaseName: string
  releaseNotes: string
  publishedAt: string
  source: string
  channel: string
  canOneClickInstall: boolean
  assetUrl: string
  assetName?: string
  assetSize?: number
}

export function normalizeVersionText(v: string): string {
  return String(v ?? '').trim().replace(/^[vV]/, '')
}

interface Parsed { nums: [number, number, number]; pre: string[] }

function parseVersion(v: string): Parsed | null {
  let s = normalizeVersionText(v)
  const plus = s.indexOf('+')
  if (plus >= 0) s = s.slice(0, plus)
  const dash = s.indexOf('-')
  const core = dash >= 0 ? s.slice(0, dash) : s
  const pre = dash >= 0 ? s.slice(dash + 1).split('.').filter(Boolean) : []
  const parts = core.split('.')
  if (parts.length < 2 || parts.length > 3) return null
  const nums: number[] = []
  for (const p of parts) {
    if (p !== '' && !/^\d+$/.test(p)) return null
    nums.push(p === '' ? 0 : Number(p))
  }
  while (nums.length < 3) nums.push(0)
  return { nums: nums as [number, number, number], pre }
}

export function compareVersions(a: string, b: string): number {
  const pa = parseVersion(a)
  const pb = parseVersion(b)
  if (!pa || !pb) {
    return normalizeVersionText(a).localeCompare(normalizeVersionText(b), undefined, { numeric: true })
  }
  for (let i = 0; i < 3; i++) if (pa.nums[i] !== pb.nums[i]) return pa.nums[i] < pb.nums[i] ? -1 : 1
  if (!pa.pre.length && !pb.pre.length) return 0
  if (!pa.pre.length) return 1
  if (!pb.pre.length) return -1
  for (let i = 0; ; i++) {
    if (i >= pa.pre.length && i >= pb.pre.length) return 0
    if (i >= pa.pre.length) return -1
    if (i >= pb.pre.length) return 1
    const x = pa.pre[i], y = pb.pre[i]
    const dx = /^\d+$/.test(x), dy = /^\d+$/.test(y)
    if (dx && dy) {
      if (Number(x) !== Number(y)) return Number(x) < Number(y) ? -1 : 1
    } else if (dx) return -1
    else if (dy) return 1
    else if (x !== y) return x < y ? -1 : 1
  }
}

export function isAcceptedLink(raw: unknown): boolean {
  if (typeof raw !== 'string') return false
  const s = raw.trim()
  return s === SITE_ORIGIN || s.startsWith(`${SITE_ORIGIN}/`) || s.startsWith(`${REPO_PAGE}/`)
}

export function customEndpointCounts(endpoint: string | null | undefined): boolean {
  const e = (endpoint ?? '').trim()
  return e.startsWith('https://') || e.startsWith('http://')
}

// The native answer as the interface keeps it: links on known sites (any https link of an enterprise manifest).
export function cleanNativeResult(r: UpdateCheckResult, customEndpoint: string | null | undefined): UpdateCheckResult {
  const custom = customEndpointCounts(customEndpoint)
  const httpsOnly = (u: unknown) => typeof u === 'string' && u.trim().startsWith('https://')
  const releaseUrl = custom
    ? (httpsOnly(r.releaseUrl) || isAcceptedLink(r.releaseUrl) ? r.releaseUrl.trim() : PRODUCT_PAGE)
    : (isAcceptedLink(r.releaseUrl) ? r.releaseUrl.trim() : PRODUCT_PAGE)
  let assetUrl = ''
  if (r.assetUrl) {
    if (custom) assetUrl = httpsOnly(r.assetUrl) || isAcceptedLink(r.assetUrl) ? r.assetUrl.trim() : ''
    else assetUrl = isAcceptedLink(r.assetUrl) ? r.assetUrl.trim() : ''
  }
  return {
    ...r,
    releaseUrl,
    assetUrl,
    source: r.source === 'github' ? 'github' : 'kivo',
    channel: r.channel === 'beta' ? 'beta' : 'stable',
  }
}

// Whether an automatic check shows the offer (a manual one always does).
export function shouldOffer(r: UpdateCheckResult, manual: boolean, skipped: string): boolean {
  if (!r.hasUpdate) return false
  return manual || r.latestVersion !== (skipped ?? '').trim()
}

export function installPercent(downloaded: number, total: number | null): number {
  if (!total || total <= 0) return 50
  return Math.min(100, Math.floor((downloaded / total) * 100))
}

type Store = Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>

export function deviceId(storage: Store | null, random: () => Uint8Array): string {
  const fresh = () => Array.from(random(), (b) => b.toString(16).padStart(2, '0')).join('')
  try {
    const stored = storage?.getItem(DEVICE_ID_KEY)
    if (stored && /^[A-Za-z0-9._:-]{8,64}$/.test(stored)) return stored
    const id = fresh()
    storage?.setItem(DEVICE_ID_KEY, id)
    return id
  } catch {
    return fresh()
  }
}

export function setUsagePingOptOut(storage: Store | null, flag: boolean): void {
  try {
    if (flag) {
      storage?.setItem(OPTOUT_KEY, '1')
      storage?.removeItem(DEVICE_ID_KEY)
    } else {
      storage?.removeItem(OPTOUT_KEY)
    }
  } catch { /* storage failures are ignored */ }
}

export interface PingFacts { platform?: string; version?: string; arch?: string; portable?: boolean; distributionChannel?: string | null }

export function pingOs(platform: string | undefined, userAgent: string): string {
  const p = (platform ?? '').toLowerCase()
  if (p.startsWith('win')) return 'windows'
  if (p.startsWith('mac') || p.startsWith('darwin')) return 'macos'
  if (p.startsWith('linux')) return 'linux'
  const ua = userAgent.toLowerCase()
  if (ua.includes('windows')) return 'windows'
  if (ua.includes('macintosh') || ua.includes('mac os')) return 'macos'
  if (ua.includes('linux')) return 'linux'
  return 'web'
}

export function pingRecord(facts: PingFacts, fallbackVersion: string, locale: string, id: string,
  desktop: boolean, userAgent: string, browserLanguage: string) {
  return {
    appKey: 'paravonix',
    deviceId: id,
    appVersion: String(facts.version || fallbackVersion).trim().slice(0, 32),
    os: pingOs(facts.platform, userAgent),
    arch: String(facts.arch ?? '').trim().slice(0, 32),
    channel: facts.portable ? 'portable' : desktop ? 'desktop' : 'web',
    locale: String(locale || browserLanguage || '').slice(0, 24),
  }
}
