// Scenarios; each gets a fresh browser context.
import assert from 'node:assert/strict'
import zlib from 'node:zlib'

// The IDAT chunk of a 1x1 RGB picture.
function pngIdat(r, g, b) {
    const data = zlib.deflateSync(Buffer.from([0, r, g, b]))
  const body = Buffer.concat([Buffer.from('IDAT'), data])
  const len = Buffer.alloc(4); len.writeUInt32BE(data.length)
  const crc = Buffer.alloc(4); crc.writeUInt32BE(zlib.crc32(body) >>> 0)
  return [...len, ...body, ...crc]
}

const LOCALES = ['en-US', 'zh-CN', 'zh-TW', 'hi-IN', 'es-ES', 'ar-SA', 'fr-FR', 'bn-BD', 'pt-BR', 'ru-RU', 'id-ID']
const LANG = { 'en-US': 'en', 'zh-CN': 'zh-CN', 'zh-TW': 'zh-TW', 'hi-IN': 'hi', 'es-ES': 'es', 'ar-SA': 'ar', 'fr-FR': 'fr', 'bn-BD': 'bn', 'pt-BR': 'pt-BR', 'ru-RU': 'ru', 'id-ID': 'id' }

// A stand-in for the desktop shell: records calls, answers from a table, lets the test emit events.
function fakeDesktop(opts) {
  const o = opts || {}
  window.__calls = []
  window.__listeners = {}
  let prefs = Object.assign({
    locale: 'en-US', theme: 'light', fontSize: 13, tabSize: 4, showLineNumbers: true, showWhitespace: false, wordWrap: false,
    confirmBeforeDelete: true, timestampToleranceSecs: 2, editorFontFamily: '', checkUpdates: true, updateChannel: 'stable',
    desktopPrivacyAck: true, autoRefresh: true, viewDefaults: {}, skippedUpdateVersion: '', permanentDelete: false,
    enableAuditLog: false, maxTextFileMb: 64, allowAnonymousTelemetry: false, restoreLastTabs: true, reduceMotion: false,
  }, o.prefs || {})
  const store = () => ({ sessions: o.sessions || [], recents: o.recents || [], preferences: prefs, folderFilterPresets: [] })
  const answers = {
    get_app_info_cmd: () => ({ version: '1.5.0', platform: 'linux', arch: 'x86_64', workspaceDir: '/home/u/.local/share/paravonix', portable: false }),
    load_session_store_cmd: store,
    get_enterprise_policy_cmd: () => o.policy || { active: false, sourcePath: null, organizationName: null, maxTextFileMb: null, lockedFields: [] },
    get_shell_integration_status_cmd: () => ({ supported: true, registered: false, platform: 'linux', detail: '', savedLeftPath: null }),
    get_cli_launch_args_cmd: () => {
      if (o.launchError) throw o.launchError
      return o.launch || null
    },
    drain_pending_open_compares_cmd: () => [],
    watch_active_paths_cmd: () => null,
    get_ide_integration_snippets_cmd: () => [],
    save_preferences_cmd: (a) => {
      for (const k of ['fontSize', 'tabSize', 'timestampToleranceSecs', 'maxTextFileMb']) {
        if (!Number.isInteger(a.preferences[k])) throw `输入参数无效: invalid type: floating point \`${a.preferences[k]}\`, expected u32 / Invalid argument`
      }
      prefs = a.preferences
      return prefs
    },
    record_recent_cmd: store,
    read_clipboard_text_cmd: () => 'clipboard text',
    detect_session_kind_cmd: () => 'textCompare',
  }
  window.__PARAVONIX_INTERNALS__ = {
    key: 'k-123',
    invoke: async (name, args, key) => {
      window.__calls.push({ name, args, key })
      const f = answers[name]
      if (!f) throw `Command ${name} not found`
      return f(args)
    },
    listen: async (event, handler) => {
      window.__listeners[event] = handler
      return () => { delete window.__listeners[event] }
    },
  }
}

function fakeHarmony() {
  window.__bridgeCalls = []
  window.__PARAVONIX_HARMONY__ = {
    getPlatform: () => 'harmonyos',
    getAppVersion: () => '1.5.0-h',
    getSystemLanguage: () => 'en-GB',
    isSystemDarkMode: () => true,
    setWindowTitle: (t) => window.__bridgeCalls.push(['setWindowTitle', t]),
    setHasUnsavedChanges: (f) => window.__bridgeCalls.push(['setHasUnsavedChanges', f]),
    readStorage: () => '',
    writeStorage: () => true,
    consumePendingOpenPayloadJson: () => '',
    consumePendingOpenFile: () => '',
  }
}

function englishStore(extra) {
  const doc = Object.assign({ sessions: [], recents: [], folderFilterPresets: [], preferences: { locale: 'en-US' } }, extra || {})
  localStorage.setItem('paravonix_store_v1', JSON.stringify(doc))
}

const attr = (page, name) => page.evaluate((n) => document.documentElement.getAttribute(n), name)

export const cases = [
  {
    name: 'browser host: home view renders under the security policy',
    init: englishStore,
    async run({ page, shot }) {
      await page.waitForSelector('.pv-card-kind[data-kind="folderCompare"]')
      assert.equal(await page.title(), 'Paravonix — File & Folder Compare & Merge')
      assert.equal(await page.locator('.pv-card-kind').count(), 12)
      assert.equal(await page.textContent('[data-test="status-text"]'), 'Ready')
      assert.match(await page.textContent('.pv-statusbar'), /v1\.5\.0/)
      await shot('home-light')
    },
  },
  {
    name: 'tabs: open, title, context menu, close, reopen',
    init: englishStore,
    async run({ page }) {
      await page.click('.pv-topbar-mid [data-kind="textCompare"]')
      await page.click('.pv-topbar-mid [data-kind="hexCompare"]')
      const titles = () => page.locator('.pv-tab .pv-tab-title').allTextContents()
      assert.deepEqual(await titles(), ['Home', 'Text Compare', 'Hex Compare'])
      assert.equal(await page.title(), 'Hex Compare — Paravonix')
      await page.keyboard.press('Control+w')
      assert.deepEqual(await titles(), ['Home', 'Text Compare'])
      assert.equal(await page.getAttribute('.pv-tab.active', 'data-kind'), 'textCompare')
      await page.keyboard.press('Control+Shift+T')
      assert.deepEqual(await titles(), ['Home', 'Text Compare', 'Hex Compare'])
      await page.keyboard.press('Control+1')
      assert.equal(await page.getAttribute('.pv-tab.active', 'data-kind'), 'home')
      await page.click('.pv-tab[data-kind="textCompare"]', { button: 'right' })
      await page.waitForSelector('[data-test="tab-menu"]')
      await page.click('[data-test="tab-menu"] >> text=Close Others')
      assert.deepEqual(await titles(), ['Home', 'Text Compare'])
      await page.click('.pv-tab[data-kind="textCompare"] .pv-tab-close')
      assert.deepEqual(await titles(), ['Home'])
      assert.equal(await page.getAttribute('.pv-tab.active', 'data-kind'), 'home')
    },
  },
  {
    name: 'palette: search, keyboard selection, theme command',
    init: englishStore,
    async run({ page, shot }) {
      await page.keyboard.press('Control+k')
      await page.waitForSelector('[data-test="palette-input"]')
      await page.fill('[data-test="palette-input"]', 'theme dark')
      const items = await page.locator('.pv-palette-item').allTextContents()
      assert.equal(items.length, 1)
      assert.match(items[0], /Theme: Dark/)
      await page.keyboard.press('Enter')
      await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark')
      assert.equal(await page.locator('.pv-card[data-modal]').count(), 0)
      await page.keyboard.press('Control+k')
      await page.fill('[data-test="palette-input"]', 'zzzz-nothing')
      assert.equal(await page.locator('.pv-palette-item').count(), 0)
      await page.fill('[data-test="palette-input"]', '')
      await page.keyboard.press('ArrowUp')
      assert.equal(await page.getAttribute('.pv-palette-item.sel', 'data-key'), 'action:exportDiagnostics')
      await shot('palette-dark')
      await page.keyboard.press('Escape')
      await shot('home-dark')
    },
  },
  {
    name: 'themes: button cycles auto, light, dark, eyecare; auto follows the system',
    init: englishStore,
    colorScheme: 'dark',
    async run({ page, shot }) {
      assert.equal(await attr(page, 'data-theme'), 'light')
      const pills = await page.locator('.pv-statusbar .pv-pill').allTextContents()
      assert.deepEqual(pills.map((x) => x.trim()), ['Light', 'English', 'Shortcuts', 'Help & Compliance', 'Home', 'v1.5.0', 'Desktop'])
      await page.click('[data-test="theme-btn"]')
      await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark')
      await page.click('[data-test="theme-btn"]')
      await page.waitForFunction(() => document.documentElement.dataset.theme === 'eyecare')
      await shot('home-eyecare')
      await page.emulateMedia({ colorScheme: 'light' })
      assert.equal(await attr(page, 'data-theme'), 'eyecare')
      await page.click('[data-test="theme-btn"]')
      await page.waitForFunction(() => document.documentElement.dataset.theme === 'light')
      await page.emulateMedia({ colorScheme: 'dark' })
      await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark')
      const bg = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--bg-panel').trim())
      assert.equal(bg, '#1e1f22')
      await page.click('[data-test="theme-pill"]')
      await page.waitForFunction(() => document.documentElement.dataset.theme === 'light')
      await page.click('[data-test="shortcuts-pill"]')
      await page.waitForSelector('.pv-card[data-modal="shortcuts"]')
    },
  },
  {
    name: 'locales: all eleven through the language menu',
    init: englishStore,
    async run({ page, shot }) {
      for (const code of LOCALES) {
        await page.click('[data-test="lang-btn"]')
        await page.click(`[data-test="lang-menu"] [data-locale="${code}"]`)
        await page.waitForFunction((l) => document.documentElement.lang === l, LANG[code])
        assert.equal(await attr(page, 'dir'), code === 'ar-SA' ? 'rtl' : 'ltr')
        const title = await page.textContent('.pv-card-kind[data-kind="folderCompare"] .pv-card-kind-title')
        if (code !== 'en-US') assert.notEqual(title.trim(), 'Folder Compare', `${code} shows English`)
        await page.evaluate(() => document.querySelectorAll('.pv-toast').forEach((t) => t.remove()))
        await shot(`locale-${code}`)
      }
      for (let i = 0; i < 11; i++) await page.click('[data-test="lang-pill"]')
      await page.waitForFunction(() => document.documentElement.lang === 'id')
    },
  },
  {
    name: 'desktop host: preferences with policy locks, Apply rounds fractions',
    init: fakeDesktop,
    initArg: { policy: { active: true, sourcePath: '/etc/paravonix/policy.json', organizationName: 'Acme IT', maxTextFileMb: 128, lockedFields: ['permanentDelete', 'checkUpdates', 'maxTextFileMb'] } },
    async run({ page, shot }) {
      await page.click('[data-test="prefs-btn"]')
      await page.waitForSelector('[data-test="policy-banner"]')
      assert.match(await page.textContent('[data-test="policy-banner"]'), /Acme IT/)
      assert.equal(await page.isDisabled('[data-test="pref-permanentDelete"]'), true)
      assert.equal(await page.isDisabled('[data-test="pref-checkUpdates"]'), true)
      assert.equal(await page.isDisabled('[data-test="pref-maxTextFileMb"]'), true)
      assert.equal(await page.isDisabled('[data-test="pref-enableAuditLog"]'), false)
      assert.equal(await page.locator('.pv-card >> text=Locked').count(), 3)
      await shot('preferences-policy')
      await page.fill('[data-test="pref-font-size"]', '13.5')
      await page.click('[data-test="pref-apply"]')
      await page.waitForSelector('.pv-toast.success')
      const calls = await page.evaluate(() => window.__calls.filter((c) => c.name === 'save_preferences_cmd'))
      assert.equal(calls.length, 1)
      assert.equal(calls[0].args.preferences.fontSize, 14)
      assert.equal(calls[0].key, 'k-123')
      assert.equal(await page.evaluate(() => document.documentElement.style.getPropertyValue('--editor-font-size')), '14px')
    },
  },
  {
    name: 'desktop host: events open tabs; native drops route by the detected kind',
    init: fakeDesktop,
    initArg: {},
    async run({ page }) {
      await page.waitForFunction(() => !!window.__listeners['paravonix://open-compare'])
      await page.evaluate(() => window.__listeners['paravonix://open-compare']({ kind: 'textCompare', leftPath: '/tmp/a.txt', rightPath: '' }))
      await page.waitForSelector('.pv-tab[data-kind="textCompare"]')
      assert.match(await page.textContent('.pv-toast'), /Loaded "a\.txt" on Left/)
      await page.evaluate(() => window.__listeners['paravonix://menu-action']('palette'))
      await page.waitForSelector('[data-test="palette-input"]')
      await page.keyboard.press('Escape')
      // a native drop of two paths, with the shell's event names
      await page.evaluate(() => {
        window.__listeners['paravonix://drag-enter']({ paths: [], position: { x: 10, y: 10 } })
        window.__listeners['paravonix://drag-drop']({ paths: ['/w/a.txt', '/w/b.txt'], position: { x: 10, y: 10 } })
      })
      await page.waitForFunction(() => [...document.querySelectorAll('.pv-tab-title')].some((t) => t.textContent === 'a.txt ⇄ b.txt'))
      assert.ok(await page.evaluate(() => window.__calls.some((c) => c.name === 'detect_session_kind_cmd' && c.args.leftPath === '/w/a.txt')))
      const watched = await page.evaluate(() => window.__calls.filter((c) => c.name === 'watch_active_paths_cmd').at(-1).args)
      assert.deepEqual(watched.paths, ['/w/a.txt', '/w/b.txt'])
    },
  },
  {
    name: 'HarmonyOS bridge: host language and theme followed, title passed on',
    init: fakeHarmony,
    async run({ page, shot }) {
      await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark')
      assert.equal(await attr(page, 'lang'), 'en')
      assert.equal(await page.textContent('[data-test="about-btn"]'), 'Privacy')
      const calls = await page.evaluate(() => window.__bridgeCalls)
      assert.ok(calls.some(([m, t]) => m === 'setWindowTitle' && t === 'Paravonix — File & Folder Compare & Merge'))
      await page.click('[data-test="about-btn"]')
      await page.waitForSelector('.pv-card[data-modal="about"]')
      assert.match(await page.textContent('.pv-card[data-modal="about"] .pv-card-head'), /Privacy & About/)
      await shot('harmony-about')
    },
  },
  {
    name: 'dialogs: confirmation queue, Escape cancels, recents cleared only on yes',
    init: () => {
      localStorage.setItem('paravonix_store_v1', JSON.stringify({
        sessions: [], folderFilterPresets: [], preferences: { locale: 'en-US' },
        recents: [{ id: 'r1', kind: 'textCompare', leftPath: '/a/x.txt', rightPath: '/b/x.txt', basePath: null, openedAt: new Date().toISOString() }],
      }))
    },
    async run({ page, shot }) {
      await page.waitForSelector('[data-test="recents"] .pv-home-entry')
      await page.click('[data-test="recents"] >> text=Clear')
      await page.waitForSelector('.pv-app-dialog')
      assert.match(await page.textContent('.pv-app-dialog'), /Clear all 1 recent comparison history entries\?/)
      await shot('confirm-dialog')
      await page.keyboard.press('Escape')
      await page.waitForSelector('.pv-app-dialog', { state: 'detached' })
      assert.equal(await page.locator('[data-test="recents"] .pv-home-entry').count(), 1)
      await page.click('[data-test="recents"] >> text=Clear')
      await page.click('.pv-app-dialog [data-act="confirm"]')
      await page.waitForSelector('[data-test="recents"] .pv-home-entry', { state: 'detached' })
      const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('paravonix_store_v1')).recents.length)
      assert.equal(stored, 0)
    },
  },
  {
    name: 'save session from a recent, listed and found by its group',
    init: () => {
      localStorage.setItem('paravonix_store_v1', JSON.stringify({
        sessions: [], folderFilterPresets: [], preferences: { locale: 'en-US' },
        recents: [{ id: 'r1', kind: 'folderCompare', leftPath: '/srv/left', rightPath: '/srv/right', basePath: null, openedAt: new Date(Date.now() - 7200e3).toISOString() }],
      }))
    },
    async run({ page }) {
      assert.match(await page.textContent('[data-test="recents"] .pv-home-entry'), /2h ago/)
      await page.click('[data-test="recents"] .pv-home-entry button[title="Save as Session"]')
      await page.fill('[data-test="ss-name"]', 'Nightly')
      await page.fill('[data-test="ss-folder"]', 'Ops')
      await page.click('[data-test="ss-save"]')
      await page.waitForSelector('[data-test="saved-sessions"] .pv-home-entry')
      assert.match(await page.textContent('.pv-toast.success'), /Session saved: Nightly/)
      await page.fill('[data-test="home-search"]', 'ops')
      assert.equal(await page.locator('[data-test="saved-sessions"] .pv-home-entry').count(), 1)
      assert.equal(await page.locator('[data-test="recents"] .pv-home-entry').count(), 0)
      // Enter on an entry's own button works that button and does not open the entry.
      const tabsBefore = await page.locator('.pv-tab').count()
      await page.focus('[data-test="saved-sessions"] .pv-home-entry button:has(.pv-icon)')
      await page.keyboard.press('Enter')
      await page.waitForSelector('[data-test="saved-sessions"] .pv-home-entry button.active')
      assert.equal(await page.locator('.pv-tab').count(), tabsBefore)
      await page.click('[data-test="saved-sessions"] .pv-home-entry')
      assert.equal(await page.textContent('.pv-tab.active .pv-tab-title'), 'Nightly')
    },
  },
  {
    name: 'HarmonyOS pending opens: two folders open a folder compare',
    init: () => {
      let given = false
      window.__PARAVONIX_HARMONY__ = {
        getPlatform: () => 'harmonyos', getSystemLanguage: () => 'en', readStorage: () => '', writeStorage: () => true,
        consumePendingOpenPayloadJson: () => {
          if (given) return ''
          given = true
          return JSON.stringify({ items: [{ path: ' /data/left ', isDir: true }, { path: '/data/right', isDir: true }], menuHandler: '' })
        },
        consumePendingOpenFile: () => '',
      }
    },
    async run({ page }) {
      await page.waitForSelector('.pv-tab[data-kind="folderCompare"]')
      assert.equal(await page.textContent('.pv-tab.active .pv-tab-title'), 'left ⇄ right')
      assert.match(await page.textContent('.pv-toast.success'), /Comparing: left ⇄ right/)
    },
  },
  {
    name: 'browser drop: two text files open a text compare; a binary file gives the hint',
    init: englishStore,
    async run({ page }) {
      const drop = (files) => page.evaluate((list) => {
        const dt = new DataTransfer()
        for (const [name, body] of list) dt.items.add(new File([new Uint8Array(body)], name))
        const opts = { bubbles: true, cancelable: true, dataTransfer: dt, clientX: 100, clientY: 300 }
        window.dispatchEvent(new DragEvent('dragenter', opts))
        window.dispatchEvent(new DragEvent('drop', opts))
      }, files)
      const text = (s) => [...Buffer.from(s)]
      await drop([['a.txt', text('one\n')], ['b.txt', text('two\n')]])
      await page.waitForSelector('.pv-tab[data-kind="textCompare"]')
      assert.equal(await page.textContent('.pv-tab.active .pv-tab-title'), 'a.txt ⇄ b.txt')
      assert.match(await page.textContent('.pv-toast.success'), /Loaded a\.txt ⇄ b\.txt for comparison/)
      await page.waitForTimeout(500)
      await drop([['x.bin', [1, 0, 2, 3]]])
      await page.waitForFunction(() => [...document.querySelectorAll('.pv-toast')].some((t) => /cannot be read in the browser/.test(t.textContent)))
      assert.equal(await page.locator('.pv-tab').count(), 2)
    },
  },
  {
    name: 'browser drop: pictures open a picture compare as data URLs; a document is read as its text',
    init: englishStore,
    async run({ page }) {
      const drop = (files, clientX = 100) => page.evaluate(([list, x]) => {
        const dt = new DataTransfer()
        for (const [name, body, type] of list) dt.items.add(new File([new Uint8Array(body)], name, { type }))
        const opts = { bubbles: true, cancelable: true, dataTransfer: dt, clientX: x, clientY: 300 }
        window.dispatchEvent(new DragEvent('dragenter', opts))
        window.dispatchEvent(new DragEvent('drop', opts))
      }, [files, clientX])
      // 1x1 opaque PNGs, one red and one blue.
      const png = (r, g, b) => [...Buffer.from('89504e470d0a1a0a0000000d4948445200000001000000010802000000907753de', 'hex'),
        ...pngIdat(r, g, b), ...Buffer.from('0000000049454e44ae426082', 'hex')]
      await drop([['red.png', png(255, 0, 0), 'image/png'], ['blue.png', png(0, 0, 255), '']])
      await page.waitForSelector('.pv-tab.active[data-kind="pictureCompare"]')
      assert.equal(await page.textContent('.pv-tab.active .pv-tab-title'), 'red.png ⇄ blue.png')
      assert.match(await page.textContent('.pv-toast.success'), /Loaded images red\.png ⇄ blue\.png for comparison/)
      await page.waitForTimeout(500)
      await drop([['green.png', png(0, 255, 0), 'image/png']], 10_000)
      await page.waitForFunction(() => [...document.querySelectorAll('.pv-toast')].some((t) => /Loaded image "green\.png" on Right/.test(t.textContent)))
      assert.equal(await page.textContent('.pv-tab.active .pv-tab-title'), 'red.png ⇄ green.png')
      assert.equal(await page.locator('.pv-tab[data-kind="pictureCompare"]').count(), 1)
      const kept = await page.evaluate(() => Object.entries(localStorage).filter(([, v]) => v.includes('data:image')).map(([k]) => k))
      assert.deepEqual(kept, [], 'dropped pictures are not kept in recents or last tabs')
      await page.waitForTimeout(500)
      const { readFileSync } = await import('node:fs')
      const docx = [...readFileSync(new URL('../tests/fixtures/inpage/doc.docx', import.meta.url))]
      await drop([['a.txt', [...Buffer.from('Title\n')]], ['doc.docx', docx, '']])
      await page.waitForSelector('.pv-tab.active[data-kind="textCompare"]')
      assert.equal(await page.textContent('.pv-tab.active .pv-tab-title'), 'a.txt ⇄ doc.docx')
      await page.waitForFunction(() => /First paragraph with/.test(document.body.textContent))
    },
  },
  {
    name: 'desktop host: a failed start-up step shows the English half and the start carries on',
    init: fakeDesktop,
    initArg: { launchError: '输入参数无效: 路径 A / B 无效 / Invalid argument: path A / B is invalid' },
    async run({ page }) {
      await page.waitForSelector('.pv-toast.error')
      assert.equal((await page.textContent('.pv-toast.error span')).trim(), 'Invalid argument: path A / B is invalid')
      await page.waitForFunction(() => window.__calls.some((c) => c.name === 'drain_pending_open_compares_cmd'))
      assert.equal(await page.title(), 'Paravonix — File & Folder Compare & Merge')
    },
  },
]
