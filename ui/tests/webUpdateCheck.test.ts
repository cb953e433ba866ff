// The page's own update check with a stubbed fetch: which addresses it asks, in which order, and what it keeps.
import { describe, expect, it, vi } from 'vitest'
import { checkForUpdatesWeb, MANIFEST_URL, RELEASE_FEED, RELEASES_PAGE, type FetchLike } from '../src/app/webUpdateCheck'
import { PRODUCT_PAGE, REPO_PAGE, SITE_ORIGIN } from '../src/app/updateLogic'

type Answer = { status?: number; body?: unknown; hang?: boolean }
// Answers by address without its query; records every request.
function fakeFetch(answers: Record<string, Answer>) {
  const calls: { url: string; accept: string; cache: string; signal: AbortSignal }[] = []
  const fn: FetchLike = (url, init) => {
    calls.push({ url, accept: init.headers.Accept, cache: init.cache, signal: init.signal })
    const key = url.startsWith(MANIFEST_URL) ? 'manifest' : url.replace(RELEASE_FEED, 'feed')
    const a = answers[key]
    if (!a) return Promise.reject(new TypeError('Failed to fetch'))
    if (a.hang) return new Promise((_, reject) => init.signal.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError'))))
    return Promise.resolve({ ok: (a.status ?? 200) < 300, status: a.status ?? 200, json: async () => a.body })
  }
  return { fn, calls }
}
const NOW = 1_700_000_000_123
const check = (f: ReturnType<typeof fakeFetch>, channel = 'stable', endpoint: string | null = null, timeoutMs = 8000) =>
  checkForUpdatesWeb('v1.5.0', channel, timeoutMs, endpoint, { fetch: f.fn, now: () => NOW })

describe('the page checks for updates on its own', () => {
  it('a manifest with a newer version answers alone, cache-busted, links kept only on known sites', async () => {
    const f = fakeFetch({ manifest: { body: {
      version: '1.6.0', releaseUrl: ` ${SITE_ORIGIN}/r/1.6 `, releaseName: ' Paravonix 1.6 ', notes: ' fixes ', pub_date: '2026-01-02', platforms: { 'linux-x86_64': {} },
    } } })
    expect(await check(f)).toEqual({
      currentVersion: 'v1.5.0', latestVersion: '1.6.0', hasUpdate: true, releaseUrl: `${SITE_ORIGIN}/r/1.6`, releaseName: 'Paravonix 1.6',
      releaseNotes: 'fixes', publishedAt: '2026-01-02', source: 'kivo', channel: 'stable', canOneClickInstall: true, assetUrl: '',
    })
    expect(f.calls.map((c) => [c.url, c.accept, c.cache])).toEqual([[`${MANIFEST_URL}?t=1700000000`, 'application/json', 'no-store']])
    const evil = fakeFetch({ manifest: { body: { version: '1.6.0', releaseUrl: 'https://evil.test/x', platforms: {} } } })
    expect(await check(evil)).toMatchObject({ releaseUrl: PRODUCT_PAGE, releaseName: 'v1.6.0', canOneClickInstall: false })
  })

  it('without an update in the manifest the feed is asked; it wins only when newer', async () => {
    const manifest = { body: { version: '1.5.0' } }
    const newer = fakeFetch({ manifest, 'feed/latest': { body: { tag_name: 'v1.7.0', name: '', html_url: `${REPO_PAGE}/releases/tag/v1.7.0`, body: ' b ' } } })
    expect(await check(newer)).toMatchObject({ latestVersion: '1.7.0', hasUpdate: true, source: 'github', releaseName: 'v1.7.0', releaseNotes: 'b',
      releaseUrl: `${REPO_PAGE}/releases/tag/v1.7.0` })
    expect(newer.calls.map((c) => [c.url, c.accept])).toEqual([
      [`${MANIFEST_URL}?t=1700000000`, 'application/json'], [`${RELEASE_FEED}/latest`, 'application/vnd.github+json']])
    const same = fakeFetch({ manifest, 'feed/latest': { body: { tag_name: '1.5.0', html_url: 'https://elsewhere.test/x' } } })
    expect(await check(same)).toMatchObject({ latestVersion: '1.5.0', hasUpdate: false, source: 'kivo' })
  })

  it('failures fall through: a broken manifest leaves the feed, nothing at all is "Invalid release payload"', async () => {
    const feedOnly = fakeFetch({ manifest: { status: 503, body: {} }, 'feed/latest': { body: { name: '2.0.0', html_url: 'https://elsewhere.test/x' } } })
    expect(await check(feedOnly)).toMatchObject({ latestVersion: '2.0.0', releaseUrl: RELEASES_PAGE })
    await expect(check(fakeFetch({ manifest: { body: [] }, 'feed/latest': { status: 404 } }))).rejects.toThrow('Invalid release payload')
    await expect(check(fakeFetch({}))).rejects.toThrow('Invalid release payload')
  })

  it('beta takes the beta version when not lower and the first release of the list that is no draft', async () => {
    const f = fakeFetch({ manifest: { body: { version: '1.5.0', betaVersion: '1.5.0', betaReleaseUrl: `${SITE_ORIGIN}/beta` } },
      'feed?per_page=10': { body: [{ tag_name: '9.9.9', draft: true }, { tag_name: '1.6.0-beta.2', draft: false }, { tag_name: '1.6.0' }] } })
    expect(await check(f, 'beta')).toMatchObject({ latestVersion: '1.6.0-beta.2', channel: 'beta', source: 'github' })
    const m = fakeFetch({ manifest: { body: { version: '1.6.0', betaVersion: '1.6.0-rc.1', betaReleaseUrl: `${SITE_ORIGIN}/beta`, releaseUrl: `${SITE_ORIGIN}/stable` } } })
    expect(await check(m, 'beta')).toMatchObject({ latestVersion: '1.6.0', releaseUrl: `${SITE_ORIGIN}/beta` })
  })

  it('an enterprise endpoint is the only source; its failure has its own text', async () => {
    const f = fakeFetch({ manifest: { body: { version: '1.5.0' } } })
    const endpoint = `${MANIFEST_URL}?org=1`
    expect(await check(f, 'stable', ` ${endpoint} `)).toMatchObject({ hasUpdate: false })
    expect(f.calls.map((c) => c.url)).toEqual([`${endpoint}&t=1700000000`])
    await expect(check(fakeFetch({}), 'stable', 'https://corp.test/m.json')).rejects.toThrow('Enterprise update manifest unreachable')
    // Not an address: the maker's manifest is asked instead.
    const g = fakeFetch({ manifest: { body: { version: '1.6.0' } } })
    expect(await check(g, 'stable', 'ftp://corp.test/m.json')).toMatchObject({ latestVersion: '1.6.0' })
  })

  it('a manifest that never answers is given up at the smaller time limit and the feed asked', async () => {
    const f = fakeFetch({ manifest: { hang: true }, 'feed/latest': { body: { tag_name: '1.8.0' } } })
    expect(await check(f, 'stable', null, 50)).toMatchObject({ latestVersion: '1.8.0' })
    expect(f.calls[0].signal.aborted).toBe(true)
    expect(f.calls[1].signal.aborted).toBe(false)
  })
})

describe('the App side on a plain browser', () => {
  it('a manual check offers the version from the page\'s own check; a failure says so', async () => {
    const fetchStub = vi.fn(async (url: string) => ({
      ok: true, status: 200, json: async () => (url.startsWith(MANIFEST_URL) ? { version: '1.9.0', releaseUrl: `${SITE_ORIGIN}/r` } : {}),
    }))
    vi.stubGlobal('fetch', fetchStub)
    try {
      const { createAppState } = await import('../src/app/appState')
      const { useUpdates } = await import('../src/app/useUpdates')
      const state = createAppState()
      const toasts: string[] = []
      const u = useUpdates(state, (m) => toasts.push(m), async () => {})
      await u.runUpdateCheck(true)
      expect(u.offer.value).toMatchObject({ latestVersion: '1.9.0', releaseUrl: `${SITE_ORIGIN}/r`, canOneClickInstall: false })
      expect(fetchStub).toHaveBeenCalledTimes(1)
      fetchStub.mockImplementation(async () => { throw new TypeError('Failed to fetch') })
      await u.runUpdateCheck(true)
      expect(toasts.at(-1)).toMatch(/update|更新/i)
      expect(fetchStub).toHaveBeenCalledTimes(3)
    } finally {
      vi.unstubAllGlobals()
    }
  })
})
