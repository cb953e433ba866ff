// The update offer, the privacy notice, the usage ping and the account dialog against a program of their own
// whose online services point at the fake service (HTTPS with its own CA on 127.0.0.1).
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs'
import https from 'node:https'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { nativeCases } from './cases-native.mjs'
import { startNative } from './native.mjs'

const here = dirname(fileURLToPath(import.meta.url))
const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
const invoke = (page, name, args = {}) => page.evaluate(([n, a]) => window.__PARAVONIX_INTERNALS__.invoke(n, a), [name, args])

async function startFake() {
  const dir = mkdtempSync(join(tmpdir(), 'pv-e2e-fake-'))
  const proc = spawn('/usr/bin/python3', [join(here, '../../app/tests/fake/fake_service.py'), dir], { stdio: 'ignore' })
  for (let i = 0; i < 300 && !existsSync(join(dir, 'port')); i++) await sleep(30)
  const origin = `https://127.0.0.1:${readFileSync(join(dir, 'port'), 'utf8')}`
  const ca = readFileSync(join(dir, 'ca.pem'))
  const knobs = (k) => new Promise((resolve, reject) => {
    const req = https.request(`${origin}/__control`, { method: 'POST', ca }, (res) => { res.resume(); res.on('end', resolve) })
    req.on('error', reject)
    req.end(JSON.stringify(k))
  })
  return { origin, caFile: join(dir, 'ca.pem'), knobs, stop: () => { proc.kill('SIGTERM'); rmSync(dir, { recursive: true, force: true }) } }
}

nativeCases.push({
  name: 'online: privacy banner, manual check offer, skip, ping after consent, sign-in and feedback',
  async run({ page, shot }) {
    const fake = await startFake()
    let own = null
    try {
      own = await startNative(process.env.PARAVONIX_NATIVE_BIN, {}, { PARAVONIX_TEST_SERVICE_ORIGIN: fake.origin, PARAVONIX_TEST_CA_FILE: fake.caFile })
      const pings = []
      await page.route('**/api/v1/inquiry/device-ping', (route) => { pings.push(JSON.parse(route.request().postData() || '{}')); return route.fulfill({ status: 204, body: '' }) })
      await fake.knobs({ manifest: JSON.stringify({ version: '1.6.0', platforms: {}, releaseName: ' Paravonix 1.6 ' }) })
      await page.goto(own.url)
      await page.waitForSelector('[data-test="privacy-banner"]')
      await sleep(3500)
      assert.equal(pings.length, 0, 'no ping before the notice is acknowledged')
      // A manual check offers the new version; skipping saves it.
      await page.click('[data-test="update-btn"]')
      await page.waitForSelector('[data-test="update-banner"]')
      assert.match(await page.textContent('[data-test="update-banner"]'), /v1\.6\.0/)
      await shot('online-update-offer')
      await page.click('[data-test="update-skip"]')
      await page.waitForSelector('[data-test="update-banner"]', { state: 'detached' })
      const store = await invoke(page, 'load_session_store_cmd')
      assert.equal(store.preferences.skippedUpdateVersion, '1.6.0')
      // Consent: the notice acknowledged and anonymous statistics allowed; the next start pings.
      await page.click('[data-test="privacy-ack"]')
      await page.waitForSelector('[data-test="privacy-banner"]', { state: 'detached' })
      const prefs = (await invoke(page, 'load_session_store_cmd')).preferences
      await invoke(page, 'save_preferences_cmd', { preferences: { ...prefs, allowAnonymousTelemetry: true } })
      await page.reload()
      for (let i = 0; i < 200 && !pings.length; i++) await sleep(100)
      assert.equal(pings.length, 1, 'one ping after consent')
      assert.equal(pings[0].appKey, 'paravonix')
      assert.equal(pings[0].os, 'linux')
      assert.match(pings[0].deviceId, /^[0-9a-f]{32}$/)
      // An automatic check does not offer the skipped version.
      await sleep(2200)
      assert.equal(await page.locator('[data-test="update-banner"]').count(), 0)

      // Sign-in and feedback through the dialog.
      await page.click('[data-test="fb-btn"]')
      await page.fill('[data-test="fb-account"]', 'kim')
      await page.fill('[data-test="fb-password"]', 'pw-123456')
      await page.click('[data-test="fb-signin"]')
      await page.waitForSelector('[data-test="fb-tab-submit"]')
      await page.fill('[data-test="fb-content"]', '比对结果很清楚，谢谢')
      await page.click('[data-test="fb-submit"]')
      await page.waitForSelector('.pv-toast.success')
      await page.click('[data-test="fb-tab-mine"]')
      await page.waitForSelector('[data-test="fb-item"]')
      assert.equal(await page.locator('[data-test="fb-item"]').count(), 1)
      await page.click('[data-test="fb-tab-account"]')
      assert.match(await page.textContent('[data-test="fb-who"]'), /Kim/)
      await shot('online-account-dialog')
      const html = await page.content()
      assert.ok(!/AT-[0-9a-f]/.test(html), 'no token in the page')
    } finally {
      own?.stop()
      fake.stop()
    }
  },
})

nativeCases.push({
  name: 'online: a policy that disables update checks refuses the check and sends no ping',
  async run({ page }) {
    let pinged = 0
    await page.route('**/api/v1/inquiry/device-ping', (route) => { pinged++; return route.fulfill({ status: 204, body: '' }) })
    await page.waitForSelector('.pv-topbar')
    await assert.rejects(invoke(page, 'check_for_update_cmd', {}), /企业策略已禁用更新检查/)
    const prefs = (await invoke(page, 'load_session_store_cmd')).preferences
    await invoke(page, 'save_preferences_cmd', { preferences: { ...prefs, desktopPrivacyAck: true, allowAnonymousTelemetry: true } })
    await page.reload()
    await page.waitForSelector('.pv-topbar')
    await sleep(3500)
    assert.equal(pinged, 0)
    assert.equal(await page.locator('[data-test="update-banner"]').count(), 0)
    await invoke(page, 'save_preferences_cmd', { preferences: prefs })
  },
})
