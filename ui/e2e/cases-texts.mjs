// Texts in the interface's language: the folder sync reasons show the half of the locale, and the duplicate
// finder's labels are its own; both in English and Chinese, with screenshots.
import assert from 'node:assert/strict'
import { mkdtempSync, mkdirSync, writeFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { nativeCases } from './cases-native.mjs'

const shown = '.pv-view:not([style*="none"])'
const CJK = /[\u4e00-\u9fff]/

async function pickLocale(page, code) {
  await page.click('[data-test="lang-btn"]')
  await page.click(`[data-test="lang-menu"] [data-locale="${code}"]`)
  await page.waitForFunction((c) => document.documentElement.lang === c.slice(0, 2) || document.documentElement.lang === c, code)
}

nativeCases.push({
  name: 'native texts: sync reasons and duplicate finder labels in English and Chinese',
  limitMs: 180000,
  async run({ page, shot }) {
    const dir = mkdtempSync(join(tmpdir(), 'pv-texts-'))
    try {
      const L = join(dir, 'L'), R = join(dir, 'R')
      mkdirSync(L); mkdirSync(R)
      writeFileSync(join(L, 'only-left.txt'), 'a\n')
      writeFileSync(join(L, 'both.txt'), 'left\n')
      writeFileSync(join(R, 'both.txt'), 'right side\n')
      writeFileSync(join(R, 'only-right.txt'), 'b\n')
      writeFileSync(join(L, 'kind'), 'file\n')
      mkdirSync(join(R, 'kind'))
      await pickLocale(page, 'en-US')
      await page.click('.pv-topbar-mid [data-kind="folderSync"]')
      const view = page.locator(`${shown} [data-test="folder-sync"]`)
      await view.waitFor()
      await view.locator('[data-test="sync-left"]').fill(L)
      await view.locator('[data-test="sync-right"]').fill(R)
      await view.locator('[data-test="sync-preset"]').selectOption('mirrorLeftToRight')
      await page.waitForFunction((s) => document.querySelectorAll(`${s} [data-test="sync-row"]`).length >= 4, shown, { timeout: 30000 })
      const reasons = () => view.locator('.fs-reason').allTextContents()
      const en = await reasons()
      for (const r of en) assert.doesNotMatch(r, CJK, `an English reason shows Chinese: ${r}`)
      for (const want of ['Mirror add → copy to right', 'Mirror overwrite → match left', 'Mirror cleanup → delete extra right file', 'Type conflict (file vs folder)'])
        assert.ok(en.includes(want), `"${want}" not among ${en}`)
      assert.match(await view.locator('[data-test="sync-preset"]').textContent(), /Update Right \(L → R\)/)
      await shot('folder-sync-reasons-en')
      await pickLocale(page, 'zh-CN')
      const zh = await reasons()
      for (const want of ['镜像新增 → 复制到右侧', '镜像覆盖 → 与左侧保持一致', '镜像清理 → 删除右侧多余文件', '类型冲突（文件 vs 文件夹）'])
        assert.ok(zh.includes(want), `"${want}" not among ${zh}`)
      for (const r of zh) assert.doesNotMatch(r, /[A-Za-z]{3}/, `a Chinese reason shows English: ${r}`)
      await shot('folder-sync-reasons-zh')

      // The duplicate finder: its labels and a summary whose two parts stay apart.
      for (const [code, title, scan, groups, space] of [['zh-CN', '重复文件查找器', '开始扫描', '重复分组', '可回收空间'], ['en-US', 'Duplicate File Finder', 'Scan Now', 'Duplicate Groups', 'Reclaimable Space']]) {
        await pickLocale(page, code)
        await page.locator(`.pv-topbar-mid button[title="${title}"]`).first().click()
        const dlg = page.locator('[data-test="dup-dialog"]')
        await dlg.locator('[data-test="dup-root"]').fill(L)
        assert.equal((await dlg.locator('[data-test="dup-scan"]').textContent()).trim(), scan)
        await dlg.locator('[data-test="dup-scan"]').click()
        await dlg.locator('[data-test="dup-summary"]').waitFor()
        const summary = await dlg.locator('[data-test="dup-summary"]').evaluate((e) => e.innerText)
        assert.match(summary, new RegExp(`^${groups}: 0\\s+${space}: 0 B$`), summary)
        await shot(`duplicate-finder-${code}`)
        await page.keyboard.press('Escape')
        await dlg.waitFor({ state: 'detached' })
      }
    } finally {
      await pickLocale(page, 'en-US').catch(() => undefined)
      rmSync(dir, { recursive: true, force: true })
    }
  },
})
