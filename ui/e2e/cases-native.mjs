// Scenarios against the real native side through the test bridge (one program per run).
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { join } from 'node:path'

export const nativePolicy = { organizationName: 'Acme IT', disableUpdateChecks: true, disablePermanentDelete: true, maxTextFileMb: 128 }

const invoke = (page, name, args = {}) => page.evaluate(([n, a]) => window.__PARAVONIX_INTERNALS__.invoke(n, a), [name, args])

export const nativeCases = [
  {
    name: 'native: home view over the real commands',
    async run({ page, shot }) {
      await page.waitForSelector('.pv-card-kind[data-kind="folderCompare"]')
      const info = await invoke(page, 'get_app_info_cmd')
      assert.equal(info.version, '1.5.0')
      assert.match(await page.textContent('.pv-statusbar'), /Linux/)
      assert.equal(await page.locator('.pv-toast.error').count(), 0, await page.locator('.pv-toast.error').allTextContents().then(String))
      await shot('native-home')
    },
  },
  {
    name: 'native: preferences with policy locks; Apply stores integers',
    async run({ page, shot, native }) {
      await page.click('[data-test="prefs-btn"]')
      await page.waitForSelector('[data-test="policy-banner"]')
      assert.match(await page.textContent('[data-test="policy-banner"]'), /Acme IT/)
      assert.equal(await page.isDisabled('[data-test="pref-permanentDelete"]'), true)
      assert.equal(await page.isDisabled('[data-test="pref-checkUpdates"]'), true)
      assert.equal(await page.isDisabled('[data-test="pref-maxTextFileMb"]'), true)
      await shot('native-preferences-policy')
      await page.fill('[data-test="pref-font-size"]', '13.5')
      await page.selectOption('[data-test="pref-theme"]', 'dark')
      await page.click('[data-test="pref-apply"]')
      await page.waitForSelector('.pv-toast.success')
      await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark')
      const store = await invoke(page, 'load_session_store_cmd')
      assert.equal(store.preferences.fontSize, 14)
      assert.equal(store.preferences.theme, 'dark')
      assert.equal(store.preferences.checkUpdates, false)
      const onDisk = JSON.parse(readFileSync(join(native.dataDir, 'sessions.json'), 'utf8'))
      assert.equal(onDisk.preferences.fontSize, 14)
      await shot('native-home-dark')
    },
  },
  {
    name: 'native: palette, tabs and a locale that persists',
    async run({ page }) {
      await page.keyboard.press('Control+k')
      await page.fill('[data-test="palette-input"]', 'new text compare')
      await page.keyboard.press('Enter')
      await page.waitForSelector('.pv-tab[data-kind="textCompare"]')
      await page.click('[data-test="lang-btn"]')
      await page.click('[data-test="lang-menu"] [data-locale="zh-CN"]')
      await page.waitForFunction(() => document.documentElement.lang === 'zh-CN')
      const store = await invoke(page, 'load_session_store_cmd')
      assert.equal(store.preferences.locale, 'zh-CN')
      assert.equal(await page.textContent('.pv-tab[data-kind="home"] .pv-tab-title'), '主页')
      assert.equal(await page.textContent('[data-test="status-text"]'), '就绪')
    },
  },
]
