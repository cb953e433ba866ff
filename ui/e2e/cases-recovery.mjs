// What the user had is offered back and what cannot be read says so: the unsaved-draft banner after a reload,
// the last tabs reopened at start, and a side that cannot be read shown as an error rather than as a result.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdtempSync, mkdirSync, writeFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { nativeCases } from './cases-native.mjs'
import { openWindow } from './native.mjs'

const invoke = (page, name, args = {}) => page.evaluate(([n, a]) => window.__PARAVONIX_INTERNALS__.invoke(n, a), [name, args])
const shown = '.pv-view:not([style*="none"])'
const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

// The size of the top-level window named Paravonix on a display, from xwininfo's tree of the root.
function windowSize(display) {
  try {
    const tree = execFileSync('xwininfo', ['-display', `:${display}`, '-root', '-tree'], { timeout: 10000 }).toString()
    const m = /"Paravonix[^"]*":.*?\s(\d+)x(\d+)\+/.exec(tree)
    return m ? { width: Number(m[1]), height: Number(m[2]) } : null
  } catch {
    return null
  }
}

async function setLocale(page, locale) {
  const store = await invoke(page, 'load_session_store_cmd')
  if (store.preferences.locale !== locale || store.preferences.restoreLastTabs === false) {
    await invoke(page, 'save_preferences_cmd', { preferences: { ...store.preferences, locale, restoreLastTabs: true } })
    await page.reload()
    await page.waitForSelector('.pv-shell')
  }
}
async function waitStatus(page, re) {
  await page.waitForFunction((src) => new RegExp(src).test(document.querySelector('[data-test="status-text"]')?.textContent ?? ''), re.source, { timeout: 30000 })
    .catch(async (e) => { throw new Error(`${e.message}; status: ${await page.textContent('[data-test="status-text"]')}`) })
}
const idle = (page) => page.waitForFunction((s) => document.querySelector(`${s} [data-test="text-compare"]`)?.dataset.busy === 'false', shown, { timeout: 60000 })

async function openText(page, left, right) {
  await page.click('.pv-topbar-mid [data-kind="textCompare"]')
  const view = page.locator(`${shown} [data-test="text-compare"]`)
  await view.waitFor()
  await view.locator('[data-test="left-path"]').fill(left)
  await view.locator('[data-test="left-path"]').press('Enter')
  await idle(page)
  await view.locator('[data-test="right-path"]').fill(right)
  await view.locator('[data-test="right-path"]').press('Enter')
  await idle(page)
  return view
}

function fixtures() {
  const dir = mkdtempSync(join(tmpdir(), 'pv-recovery-'))
  const file = (name, content) => { const p = join(dir, name); writeFileSync(p, content); return p }
  return { dir, file, done: () => rmSync(dir, { recursive: true, force: true }) }
}

nativeCases.push(
  {
    name: 'native recovery: an unsaved text edit is offered back after a reload and restores; the banner never drops it first',
    limitMs: 180000,
    async run({ page, shot }) {
      const fx = fixtures()
      try {
        await setLocale(page, 'en-US')
        const a = fx.file('a.txt', 'one\ntwo\nthree\n')
        const b = fx.file('b.txt', 'one\nTWO\nthree\n')
        let view = await openText(page, a, b)
        await view.locator('[data-test="hunk-to-right"]').first().waitFor()
        await view.locator('[data-test="hunk-to-right"]').first().click()
        // The draft is stored after the edit's wait.
        await page.waitForFunction(() => (localStorage.getItem('paravonix.unsavedDrafts.v1') ?? '').includes('b.txt'), null, { timeout: 30000 })
        await page.reload()
        await page.waitForSelector('.pv-shell')
        // However the last tabs came back, the pair opened again offers its draft.
        view = await openText(page, a, b)
        await view.locator('[data-test="draft-banner"]').waitFor({ timeout: 30000 })
        assert.match(await view.locator('[data-test="draft-banner"]').textContent(), /Unsaved draft found \(saved at .+\)\. Restore it\?/)
        // Long after the load's wait the draft is still there while the banner shows.
        await page.waitForTimeout(2500)
        assert.ok((await page.evaluate(() => localStorage.getItem('paravonix.unsavedDrafts.v1') ?? '')).includes('b.txt'), 'the draft was removed while offered')
        await shot('text-compare-draft-banner')
        await view.locator('[data-test="draft-banner"] .btn.primary').click()
        await waitStatus(page, / 0 hunks .* Same [34]$/)
        assert.equal(await view.locator('[data-test="draft-banner"]').count(), 0)
      } finally {
        fx.done()
      }
    },
  },
  {
    name: 'native recovery: the last tabs reopen at start with their paths and the active tab',
    limitMs: 180000,
    async run({ page }) {
      const fx = fixtures()
      try {
        await setLocale(page, 'en-US')
        const a = fx.file('x.txt', 'x\n')
        const b = fx.file('y.txt', 'y\n')
        const L = join(fx.dir, 'L'), R = join(fx.dir, 'R')
        mkdirSync(L); mkdirSync(R)
        await page.click('.pv-topbar-mid [data-kind="folderCompare"]')
        const fc = page.locator(`${shown} [data-test="fc-view"]`)
        await fc.waitFor()
        await fc.locator('[data-test="fc-left"]').fill(L)
        await fc.locator('[data-test="fc-right"]').fill(R)
        await fc.locator('[data-test="fc-compare"]').click()
        await openText(page, a, b)
        const before = await page.locator('.pv-tab .pv-tab-title').allTextContents()
        assert.ok(before.includes('x.txt ⇄ y.txt') || before.some((t) => t.includes('x.txt')), String(before))
        // A fresh page as at start: the record the tabs left is what reopens them.
        await page.reload()
        await page.waitForSelector('.pv-shell')
        await page.waitForFunction((n) => document.querySelectorAll('.pv-tab').length >= n, before.length, { timeout: 30000 })
        const after = await page.locator('.pv-tab .pv-tab-title').allTextContents()
        for (const t of before) assert.ok(after.includes(t), `tab "${t}" did not reopen: ${after}`)
        const view = page.locator(`${shown} [data-test="text-compare"]`)
        await view.waitFor()
        assert.equal(await view.locator('[data-test="left-path"]').inputValue(), a)
        assert.equal(await view.locator('[data-test="right-path"]').inputValue(), b)
      } finally {
        fx.done()
      }
    },
  },
  {
    name: 'native recovery: a side that cannot be read shows its error in the view, with no rows, counts or "No differences"',
    limitMs: 180000,
    async run({ page, shot }) {
      const fx = fixtures()
      try {
        await setLocale(page, 'en-US')
        const a = fx.file('left.txt', Array.from({ length: 40 }, (_, i) => `line ${i + 1}`).join('\n') + '\n')
        const missing = join(fx.dir, 'missing.txt')
        fx.file('inner', 'inner\n')
        execFileSync('tar', ['-czf', join(fx.dir, 'a.tar.gz'), '-C', fx.dir, 'inner'])
        const inArchive = join(fx.dir, 'a.tar.gz', 'inner')
        const check = async (view, side, path) => {
          const err = view.locator(`[data-test="side-error"][data-side="${side}"]`)
          await err.waitFor({ timeout: 30000 })
          const text = await err.textContent()
          assert.ok(text.startsWith(`${side === 'left' ? 'Left' : 'Right'} cannot be read: `) && text.includes(path), text)
          assert.doesNotMatch(text, /[\u4e00-\u9fff]/)
          assert.equal(await view.locator('[data-test="row"]').count(), 0)
          const status = await page.textContent('[data-test="status-text"]')
          assert.doesNotMatch(status, /Left-only|Right-only|Same \d|No differences|hunks/)
          assert.doesNotMatch(await view.textContent(), /No differences/)
        }
        let view = await openText(page, a, missing)
        await check(view, 'right', missing)
        assert.match(await view.locator('[data-test="side-error"]').textContent(), /File or folder not found: /)
        await shot('text-compare-unreadable-side-en')
        view = await openText(page, inArchive, a)
        await check(view, 'left', inArchive)
        view = await openText(page, fx.dir, a)
        await check(view, 'left', fx.dir)
        // Once the path reads, the compare is back.
        await view.locator('[data-test="left-path"]').fill(a)
        await view.locator('[data-test="left-path"]').press('Enter')
        await waitStatus(page, / 0 hunks .* Same 4[01]$/)
        assert.equal(await view.locator('[data-test="side-error"]').count(), 0)

        await setLocale(page, 'zh-CN')
        view = await openText(page, a, missing)
        const zh = await view.locator('[data-test="side-error"][data-side="right"]').textContent()
        assert.equal(zh, `右侧无法读取: 文件或目录不存在: ${missing}`)
        await shot('text-compare-unreadable-side-zh')
      } finally {
        await setLocale(page, 'en-US').catch(() => undefined)
        fx.done()
      }
    },
  },
  {
    name: 'native text compare: a side with bytes that are not UTF-8 says so once, beside its encoding',
    limitMs: 120000,
    async run({ page, shot }) {
      const fx = fixtures()
      try {
        await setLocale(page, 'en-US')
        // A Latin-1 "é" in a UTF-8 catalogue of Japanese, and a twin that has none.
        const entries = Array.from({ length: 40 }, (_, i) => `msgid "${i}"\nmsgstr "品番 ${i} の説明"\n`)
        const a = fx.file('stray.po', Buffer.concat([Buffer.from(entries.slice(0, 10).join('')), Buffer.from([0x23, 0x20, 0x63, 0x61, 0x66, 0xe9, 0x0a]), Buffer.from(entries.slice(10).join(''))]))
        const b = fx.file('clean.po', entries.slice(0, 10).join('') + '# cafe\n' + entries.slice(10).join(''))
        const view = await openText(page, a, b)
        const note = view.locator('[data-test="left-invalid-bytes"]')
        await note.waitFor({ timeout: 30000 })
        assert.equal(await note.textContent(), '1 bytes are not valid UTF-8; they show as �')
        assert.equal(await view.locator('[data-test="right-invalid-bytes"]').count(), 0)
        await shot('text-compare-invalid-bytes')
      } finally {
        fx.done()
      }
    },
  },
  {
    name: 'native window: on a 1024x768 screen the first window fits the screen',
    limitMs: 180000,
    async run() {
      const home = mkdtempSync(join(tmpdir(), 'pv-small-screen-'))
      let win = null
      try {
        win = await openWindow(process.env.PARAVONIX_NATIVE_BIN, [], home, '1024x768x24')
        let size = null
        // A window start on a busy machine can take most of a minute.
        for (let i = 0; i < 150 && !size; i++) { await sleep(500); size = windowSize(win.display) }
        assert.ok(size, 'no window named Paravonix appeared')
        assert.ok(size.width <= 1024 && size.height <= 768, `the window is ${size.width}x${size.height} on a 1024x768 screen`)
      } finally {
        win?.stop()
        rmSync(home, { recursive: true, force: true })
      }
    },
  },
)
