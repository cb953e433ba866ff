// File content, paths and native messages stay text: lines that are markup show literally in every view that
// shows lines, and none of their elements reaches the page.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdtempSync, mkdirSync, writeFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { nativeCases } from './cases-native.mjs'

const invoke = (page, name, args = {}) => page.evaluate(([n, a]) => window.__PARAVONIX_INTERNALS__.invoke(n, a), [name, args])
const gitEnv = { ...process.env, GIT_TERMINAL_PROMPT: '0', GIT_AUTHOR_NAME: 'E2E', GIT_AUTHOR_EMAIL: 'e@example.com', GIT_COMMITTER_NAME: 'E2E', GIT_COMMITTER_EMAIL: 'e@example.com' }
const shown = '.pv-view:not([style*="none"])'

export const MARKUP = ['#include <assert.h>', '<img src=x data-pv-injected=1>', '<b data-pv-injected=1>bold</b>', 'tail line']
const changed = ['#include <assert.h>', '<img src=y data-pv-injected=1>', '<b data-pv-injected=1>bolder</b>', 'tail line']

// No element from the file in the visible view; each named line's text is there literally.
async function literalOnly(page, where, expect) {
  const found = await page.evaluate((sel) => {
    const root = document.querySelector(sel)
    return {
      injected: document.querySelectorAll('[data-pv-injected], assert\\.h, img[src="x"], img[src="y"]').length,
      text: root ? root.textContent : '',
    }
  }, shown)
  assert.equal(found.injected, 0, `${where}: markup from the file became elements`)
  for (const e of expect) assert.ok(found.text.includes(e), `${where}: "${e}" is not shown literally in ${found.text.slice(0, 1500)}`)
}

async function resetEnglish(page) {
  const store = await invoke(page, 'load_session_store_cmd')
  if (store.preferences.locale !== 'en-US') {
    await invoke(page, 'save_preferences_cmd', { preferences: { ...store.preferences, locale: 'en-US' } })
    await page.reload()
    await page.waitForSelector('.pv-shell')
  }
}

nativeCases.push({
  name: 'native markup lines: text, line detail, find, merge, patch, quick preview, table cells and Git show them as text',
  limitMs: 240000,
  async run({ page }) {
    const dir = mkdtempSync(join(tmpdir(), 'pv-markup-'))
    const file = (name, lines) => { const p = join(dir, name); writeFileSync(p, lines.join('\n') + '\n'); return p }
    try {
      await resetEnglish(page)
      const a = file('a.txt', MARKUP)
      const b = file('b.txt', changed)

      // Text compare: rows, the line detail of the first (unchanged) row, and find marks.
      await page.click('.pv-topbar-mid [data-kind="textCompare"]')
      const tc = page.locator(`${shown} [data-test="text-compare"]`)
      await tc.waitFor()
      await tc.locator('[data-test="left-path"]').fill(a)
      await tc.locator('[data-test="left-path"]').press('Enter')
      await page.waitForFunction((s) => document.querySelector(`${s} [data-test="text-compare"]`)?.dataset.busy === 'false', shown, { timeout: 60000 })
      await tc.locator('[data-test="right-path"]').fill(b)
      await tc.locator('[data-test="right-path"]').press('Enter')
      await page.waitForFunction((s) => document.querySelector(`${s} [data-test="text-compare"]`)?.dataset.busy === 'false'
        && document.querySelectorAll(`${s} [data-test="row"]`).length >= 4, shown, { timeout: 60000 })
      await tc.locator('[data-test="line-detail"]').waitFor()
      await literalOnly(page, 'text compare', [MARKUP[0], MARKUP[1], changed[2]])
      assert.ok((await tc.locator('[data-test="line-detail"]').textContent()).includes('#include <assert.h>'), 'line detail')
      await tc.locator('[data-test="find-btn"]').click()
      await tc.locator('[data-test="find-input"]').fill('<img')
      await page.waitForFunction((s) => document.querySelectorAll(`${s} mark.pv-hit`).length > 0, shown, { timeout: 20000 })
      await literalOnly(page, 'text compare find', [MARKUP[1]])

      // Text merge: three panes and the output.
      await page.click('.pv-topbar-mid [data-kind="textMerge"]')
      const tm = page.locator(`${shown} [data-test="text-merge"]`)
      await tm.waitFor()
      const base = file('base.txt', ['#include <assert.h>', 'plain', '<b data-pv-injected=1>bold</b>', 'tail line'])
      await tm.locator('[data-test="left-path"]').fill(a)
      await tm.locator('[data-test="base-path"]').fill(base)
      await tm.locator('[data-test="right-path"]').fill(b)
      const merges = Number(await tm.getAttribute('data-merges'))
      await tm.locator('[data-test="right-path"]').press('Enter')
      await page.waitForFunction(([s, m]) => Number(document.querySelector(`${s} [data-test="text-merge"]`)?.dataset.merges) > m, [shown, merges], { timeout: 60000 })
      await literalOnly(page, 'text merge', [MARKUP[0], MARKUP[1]])

      // Patch view: a target and a unified diff whose lines are markup.
      const patchText = execFileSync('sh', ['-c', 'diff -u a.txt b.txt || true'], { cwd: dir }).toString()
      const patch = join(dir, 'change.patch')
      writeFileSync(patch, patchText)
      await page.click('.pv-topbar-mid [data-kind="patchApply"]')
      const pa = page.locator(`${shown} [data-test="patch-apply"]`)
      await pa.waitFor()
      for (const [sel, value] of [['target-path', a], ['patch-path', patch]]) {
        const runs = Number(await pa.getAttribute('data-runs'))
        await pa.locator(`[data-test="${sel}"]`).fill(value)
        await pa.locator(`[data-test="${sel}"]`).press('Enter')
        await page.waitForFunction(([s, r]) => { const el = document.querySelector(`${s} [data-test="patch-apply"]`); return el?.dataset.busy === 'false' && Number(el.dataset.runs) > r }, [shown, runs], { timeout: 60000 })
      }
      await pa.locator('[data-test="rp-hunk"]').first().waitFor()
      await literalOnly(page, 'patch view', [MARKUP[1], changed[1]])

      // Folder compare's quick preview.
      const L = join(dir, 'L'), R = join(dir, 'R')
      mkdirSync(L); mkdirSync(R)
      writeFileSync(join(L, 'm.txt'), MARKUP.join('\n') + '\n')
      writeFileSync(join(R, 'm.txt'), changed.join('\n') + '\n')
      await page.click('.pv-topbar-mid [data-kind="folderCompare"]')
      const fc = page.locator(`${shown} [data-test="fc-view"]`)
      await fc.waitFor()
      await fc.locator('[data-test="fc-left"]').fill(L)
      await fc.locator('[data-test="fc-right"]').fill(R)
      await fc.locator('[data-test="fc-compare"]').click()
      await fc.locator('[data-test="fc-row"][data-rel="m.txt"]').click()
      await fc.locator('[data-test="fc-preview-row"]').first().waitFor({ timeout: 30000 })
      await literalOnly(page, 'quick preview', [MARKUP[1], changed[1]])

      // Table cells.
      writeFileSync(join(dir, 'l.csv'), 'id,cell\n1,<img src=x data-pv-injected=1>\n2,<b data-pv-injected=1>b</b>\n')
      writeFileSync(join(dir, 'r.csv'), 'id,cell\n1,<img src=y data-pv-injected=1>\n2,<b data-pv-injected=1>b</b>\n')
      await page.click('.pv-topbar-mid [data-kind="tableCompare"]')
      await page.locator(`${shown} [data-testid="tbl-left"]`).fill(join(dir, 'l.csv'))
      await page.locator(`${shown} [data-testid="tbl-right"]`).fill(join(dir, 'r.csv'))
      await page.locator(`${shown} [data-testid="tbl-compare"]`).click()
      await page.locator(`${shown} [data-testid="tbl-stats"]`).waitFor({ timeout: 30000 })
      await literalOnly(page, 'table cells', ['<img src=x data-pv-injected=1>', '<b data-pv-injected=1>b</b>'])

      // Git: a working-tree change whose lines are markup, in the ribbon pane.
      const repo = join(dir, 'repo')
      mkdirSync(repo)
      const git = (...args) => execFileSync('git', args, { cwd: repo, env: gitEnv, timeout: 20000, stdio: ['ignore', 'pipe', 'pipe'] })
      git('init', '-q', '-b', 'main')
      writeFileSync(join(repo, 'm.txt'), MARKUP.join('\n') + '\n')
      git('add', '.')
      git('commit', '-qm', 'base')
      writeFileSync(join(repo, 'm.txt'), changed.join('\n') + '\n')
      await page.click('.pv-topbar-mid [data-kind="gitCompare"]')
      const gv = page.locator(`${shown} [data-testid="git-compare-view"]`)
      await gv.waitFor()
      await gv.locator('[data-testid="git-repo"]').fill(repo)
      await gv.locator('[data-testid="git-repo"]').press('Enter')
      await gv.locator('[data-testid="git-left-ref"]').fill('HEAD')
      await gv.locator('[data-testid="git-right-ref"]').fill('WORKING_TREE')
      await gv.locator('[data-testid="git-compare"]').click()
      await gv.locator('[data-testid="git-files"] li[data-path="m.txt"]').click()
      await gv.locator('[data-test="ribbon-pane"]').waitFor({ timeout: 30000 })
      await page.waitForFunction((s) => (document.querySelector(`${s} [data-test="ribbon-pane"]`)?.textContent ?? '').includes('<img src=y'), shown, { timeout: 30000 })
      await literalOnly(page, 'git ribbon pane', [MARKUP[1], changed[1]])
    } finally {
      rmSync(dir, { recursive: true, force: true })
    }
  },
})
