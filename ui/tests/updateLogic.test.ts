import { describe, expect, it } from 'vitest'
import {
  cleanNativeResult, compareVersions, deviceId, installPercent, pingOs, pingRecord, PRODUCT_PAGE, REPO_PAGE,
  setUsagePingOptOut, shouldOffer, SITE_ORIGIN, type UpdateCheckResult,
} from '../src/app/updateLogic'

function memStore() {
  const m = new Map<string, string>()
  return { getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v), removeItem: (k: string) => void m.delete(k), m }
}

const base: UpdateCheckResult = {
  currentVersion: '1.5.0', latestVersion: '1.6.0', hasUpdate: true, releaseUrl: `${SITE_ORIGIN}/r`, releaseName: 'v1.6.0',
  releaseNotes: '', publishedAt: '', source: 'kivo', channel: 'stable', canOneClickInstall: true, assetUrl: `${SITE_ORIGIN}/a.deb`,
}

describe('compareVersions', () => {
  it.each([
    ['v1.5.0', '1.5.0', 0], ['1.5', '1.5.0', 0], ['1.5.0-beta.2', '1.5.0', -1], ['1.5.0-beta.2', '1.5.0-beta.1', 1],
    ['1.5.0-beta.10', '1.5.0-beta.9', 1], ['1.5.0-1', '1.5.0-alpha', -1], ['1.5.0+build7', '1.5.0', 0],
    ['1.10.0', '1.9.0', 1], ['1.0.0-alpha', '1.0.0-alpha.1', -1],
  ])('%s vs %s', (a, b, want) => {
    expect(Math.sign(compareVersions(a, b))).toBe(want)
    expect(Math.sign(compareVersions(b, a))).toBe(-want || 0)
  })
})

describe('cleaning the native answer', () => {
  it('keeps links on known sites and replaces others', () => {
    const r = cleanNativeResult({ ...base, releaseUrl: 'https://evil.test/x', assetUrl: 'https://evil.test/a', source: 'x', channel: 'BETA' }, null)
    expect(r).toMatchObject({ releaseUrl: PRODUCT_PAGE, assetUrl: '', source: 'kivo', channel: 'stable' })
    const g = cleanNativeResult({ ...base, releaseUrl: ` ${REPO_PAGE}/releases/v1 `, source: 'github', channel: 'beta' }, null)
    expect(g).toMatchObject({ releaseUrl: `${REPO_PAGE}/releases/v1`, source: 'github', channel: 'beta' })
  })
  it('an enterprise manifest may link anywhere over https, never plain http', () => {
    const r = cleanNativeResult({ ...base, releaseUrl: 'https://corp.test/r', assetUrl: 'http://corp.test/a.deb' }, 'https://corp.test/m.json')
    expect(r.releaseUrl).toBe('https://corp.test/r')
    expect(r.assetUrl).toBe('')
  })
  it('skipped versions are offered only by a manual check', () => {
    expect(shouldOffer(base, false, ' 1.6.0 ')).toBe(false)
    expect(shouldOffer(base, true, '1.6.0')).toBe(true)
    expect(shouldOffer({ ...base, hasUpdate: false }, true, '')).toBe(false)
  })
  it('install progress', () => {
    expect(installPercent(5, null)).toBe(50)
    expect(installPercent(50, 200)).toBe(25)
    expect(installPercent(300, 200)).toBe(100)
  })
})

describe('usage ping', () => {
  it('reuses a good device id, replaces a short one, and opting out removes it', () => {
    const s = memStore()
    s.setItem('kivo_device_id', 'abc1234')
    const id = deviceId(s, () => new Uint8Array(16).fill(171))
    expect(id).toBe('ab'.repeat(16))
    expect(deviceId(s, () => new Uint8Array(16))).toBe(id)
    setUsagePingOptOut(s, true)
    expect(s.m.get('kivo_telemetry_optout')).toBe('1')
    expect(s.m.has('kivo_device_id')).toBe(false)
    setUsagePingOptOut(s, false)
    expect(s.m.has('kivo_telemetry_optout')).toBe(false)
  })
  it('builds the record with capped fields', () => {
    expect(pingOs('linux', '')).toBe('linux')
    expect(pingOs('win32', '')).toBe('windows')
    expect(pingOs('', 'Mozilla/5.0 (Macintosh; Intel Mac OS X)')).toBe('macos')
    expect(pingOs(undefined, 'curl')).toBe('web')
    const r = pingRecord({ platform: 'linux', version: ` ${'9'.repeat(40)} `, arch: 'x86_64', portable: false }, '1.5.0', 'zh-CN', 'id-1', true, '', 'en')
    expect(r).toEqual({ appKey: 'paravonix', deviceId: 'id-1', appVersion: '9'.repeat(32), os: 'linux', arch: 'x86_64', channel: 'desktop', locale: 'zh-CN' })
    expect(pingRecord({ portable: true }, '1.5.0', '', 'x', true, '', 'fr-FR').channel).toBe('portable')
  })
})
