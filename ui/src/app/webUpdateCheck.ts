// The page's own update check, for hosts without the native side: the maker's manifest first, then the
// product's release feed.
import {
  compareVersions, customEndpointCounts, isAcceptedLink, normalizeVersionText, PRODUCT_PAGE, REPO_PAGE, SITE_ORIGIN,
  type UpdateCheckResult,
} from './updateLogic'

export const MANIFEST_URL = `${SITE_ORIGIN}/downloads/paravonix/latest.json`
export const RELEASE_FEED = 'https://releases.paravonix.invalid/repos/paravonix/paravonix/releases'
export const RELEASES_PAGE = `${REPO_PAGE}/releases`
const MANIFEST_LIMIT_MS = 5000

export type FetchLike = (url: string, init: { method: string; headers: Record<string, string>; cache: RequestCache; signal: AbortSignal }) =>
  Promise<{ ok: boolean; status: number; json(): Promise<unknown> }>

type Json = Record<string, unknown>
const text = (v: unknown): string | undefined => (typeof v === 'string' ? v : undefined)
const trimmed = (v: unknown) => (text(v) ?? '').trim()

function resultOf(current: string, latest: string, name: unknown, channel: string): Omit<UpdateCheckResult, 'releaseUrl' | 'releaseNotes' | 'publishedAt' | 'source'> {
  return {
    currentVersion: current, latestVersion: latest, hasUpdate: compareVersions(latest, normalizeVersionText(current)) > 0,
    releaseName: trimmed(name) || `v${latest}`, channel: channel === 'beta' ? 'beta' : 'stable', canOneClickInstall: false, assetUrl: '',
  }
}

export function resultFromManifest(manifest: unknown, current: string, channel: string): UpdateCheckResult | null {
  if (!manifest || typeof manifest !== 'object' || Array.isArray(manifest)) return null
  const m = manifest as Json
  const beta = channel === 'beta'
  const version = text(m.version), betaVersion = text(m.betaVersion)
  const picked = beta && betaVersion !== undefined && compareVersions(betaVersion, version ?? '0.0.0') >= 0 ? betaVersion : version
  const latest = normalizeVersionText(picked ?? '')
  if (!latest) return null
  const link = beta && text(m.betaReleaseUrl) !== undefined ? m.betaReleaseUrl : m.releaseUrl
  const platforms = m.platforms
  return {
    ...resultOf(current, latest, m.releaseName, channel),
    releaseUrl: isAcceptedLink(link) ? (link as string).trim() : PRODUCT_PAGE,
    releaseNotes: trimmed(m.notes),
    publishedAt: trimmed(m.publishedAt) || trimmed(m.pub_date),
    source: 'kivo',
    canOneClickInstall: !!platforms && typeof platforms === 'object' && !Array.isArray(platforms) && Object.keys(platforms).length > 0,
  }
}

export function resultFromRelease(release: unknown, current: string, channel: string): UpdateCheckResult | null {
  if (!release || typeof release !== 'object' || Array.isArray(release)) return null
  const g = release as Json
  const latest = normalizeVersionText(text(g.tag_name) ?? text(g.name) ?? '')
  if (!latest) return null
  return {
    ...resultOf(current, latest, g.name, channel),
    releaseUrl: isAcceptedLink(g.html_url) ? (g.html_url as string).trim() : RELEASES_PAGE,
    releaseNotes: trimmed(g.body),
    publishedAt: trimmed(g.published_at),
    source: 'github',
  }
}

export function withCacheBuster(url: string, nowMs: number): string {
  return `${url}${url.includes('?') ? '&' : '?'}t=${Math.floor(nowMs / 1000)}`
}

async function fetchJson(fetchFn: FetchLike, url: string, accept: string, timeoutMs: number): Promise<unknown> {
  const ac = new AbortController()
  const timer = setTimeout(() => ac.abort(), Math.max(0, timeoutMs))
  try {
    const r = await fetchFn(url, { method: 'GET', headers: { Accept: accept }, cache: 'no-store', signal: ac.signal })
    if (r.status < 200 || r.status > 299) throw new Error(`HTTP ${r.status}`)
    return await r.json()
  } finally {
    clearTimeout(timer)
  }
}

export interface WebCheckDeps { fetch?: FetchLike; now?: () => number }

/** The update check of hosts without the native side; fails with "Invalid release payload" when nothing answers. */
export async function checkForUpdatesWeb(current: string, channel = 'stable', timeoutMs = 8000, customEndpoint?: string | null,
  deps: WebCheckDeps = {}): Promise<UpdateCheckResult> {
  const fetchFn = deps.fetch ?? (typeof fetch === 'function' ? (fetch.bind(globalThis) as unknown as FetchLike) : null)
  if (!fetchFn) throw new Error('Invalid release payload')
  const custom = customEndpointCounts(customEndpoint)
  const endpoint = custom ? String(customEndpoint).trim() : MANIFEST_URL
  let fromManifest: UpdateCheckResult | null = null
  try {
    const body = await fetchJson(fetchFn, withCacheBuster(endpoint, (deps.now ?? Date.now)()), 'application/json', Math.min(timeoutMs, MANIFEST_LIMIT_MS))
    fromManifest = resultFromManifest(body, current, channel)
  } catch { /* no manifest result */ }
  if (custom) {
    if (!fromManifest) throw new Error('Enterprise update manifest unreachable')
    return fromManifest
  }
  if (fromManifest?.hasUpdate) return fromManifest

  let fromFeed: UpdateCheckResult | null = null
  try {
    const accept = 'application/vnd.github+json'
    if (channel === 'beta') {
      const list = await fetchJson(fetchFn, `${RELEASE_FEED}?per_page=10`, accept, timeoutMs)
      const first = Array.isArray(list) ? list.find((g) => !(g && typeof g === 'object' && (g as Json).draft === true)) : undefined
      fromFeed = resultFromRelease(first, current, channel)
    } else {
      fromFeed = resultFromRelease(await fetchJson(fetchFn, `${RELEASE_FEED}/latest`, accept, timeoutMs), current, channel)
    }
  } catch { /* no feed result */ }
  if (fromManifest && fromFeed) return compareVersions(fromFeed.latestVersion, fromManifest.latestVersion) > 0 ? fromFeed : fromManifest
  const one = fromManifest ?? fromFeed
  if (!one) throw new Error('Invalid release payload')
  return one
}
