// Status lines and error texts in the interface's language: every view rewords its status on a language switch,
// a failed compare puts its error in place of the old counts, and native error details read in either language.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { cases } from './cases.mjs'
import { nativeCases } from './cases-native.mjs'

const shown = '.pv-view:not([style*="none"])'
const CJK = /[\u4e00-\u9fff]/
const status = (page) => page.textContent('[data-test="status-text"]')

async function setLocale(page, code) {
  const lang = code === 'zh-CN' ? 'zh-CN' : 'en'
  if ((await page.evaluate(() => document.documentElement.lang)) === lang) return
  await page.click('[data-test="lang-btn"]')
  await page.click(`[data-test="lang-menu"] [data-locale="${code}"]`)
  await page.waitForFunction((l) => document.documentElement.lang === l, lang)
}

cases.push({
  name: 'status lines: a language switch rewords the status of every view, open or in the background',
  init: () => localStorage.setItem('paravonix_store_v1', JSON.stringify({ sessions: [], recents: [], folderFilterPresets: [], preferences: { locale: 'en-US' } })),
  limitMs: 180000,
  async run({ page }) {
    const kinds = ['folderCompare', 'folderSync', 'folderMerge', 'textCompare', 'textMerge', 'patchApply', 'tableCompare', 'hexCompare', 'pictureCompare', 'gitCompare']
    const english = {}
    for (const kind of kinds) {
      await page.click('.pv-tab[data-kind="home"]')
      await page.locator(`${shown} .pv-card-kind[data-kind="${kind}"] .pv-demo-btn`).click()
      await page.waitForSelector(`.pv-tab.active[data-kind="${kind}"]`)
      // Settled once the line is the view's own and nothing is busy.
      await page.waitForFunction((sel) => {
        const v = document.querySelector(sel)
        const s = document.querySelector('[data-test="status-text"]')?.textContent ?? ''
        return v && !v.querySelector('[data-busy="true"]') && s && s !== 'Ready' && !/^(Comparing|Inspecting|Scanning)/.test(s)
      }, shown, { timeout: 30000 })
      english[kind] = await status(page)
    }
    for (const [kind, text] of Object.entries(english)) assert.ok(!CJK.test(text), `${kind}: ${text}`)
    await setLocale(page, 'zh-CN')
    const chinese = {}
    for (const kind of kinds) {
      await page.click(`.pv-tab[data-kind="${kind}"]`)
      await page.waitForSelector(`.pv-tab.active[data-kind="${kind}"]`)
      chinese[kind] = await status(page)
    }
    for (const [kind, text] of Object.entries(chinese)) assert.ok(CJK.test(text) && text !== english[kind], `${kind}: ${english[kind]} → ${text}`)
    await setLocale(page, 'en-US')
    await page.click('.pv-tab[data-kind="tableCompare"]')
    assert.equal(await status(page), english.tableCompare)
  },
})

function badFiles() {
  const dir = mkdtempSync(join(tmpdir(), 'pv-e2e-bad-'))
  const file = (name, content) => { writeFileSync(join(dir, name), content); return join(dir, name) }
  const a = join(dir, 'a.png')
  const b = join(dir, 'b.png')
  execFileSync('convert', ['-size', '40x30', 'xc:#3060a0', a])
  execFileSync('convert', ['-size', '40x30', 'xc:#3060a0', '-fill', '#ff0000', '-draw', 'rectangle 2,2 9,9', b])
  return {
    dir, a, b, cut: file('cut.png', readFileSync(b).subarray(0, 20)),
    left: file('left.csv', 'id,name\n1,one\n2,two\n'), right: file('right.csv', 'id,name\n1,one\n2,TWO\n'),
    book: file('broken.xlsx', 'PK\u0003\u0004 not a workbook at all'),
  }
}

nativeCases.push({
  name: 'native: a broken workbook and a truncated picture fail in the interface language and clear the counts before',
  limitMs: 180000,
  async run({ page }) {
    const f = badFiles()
    const expect = {
      'en-US': { book: /^Failed to open the Excel workbook: /, picture: /^Failed to read the picture header \(.*cut\.png\): / },
      'zh-CN': { book: /^格式解析失败: 打开 Excel 工作簿失败: /, picture: /^格式解析失败: 读取图片头失败 \(.*cut\.png\): / },
    }
    const lastError = () => page.locator('.pv-toast.error').last().textContent()
    try {
      for (const code of ['en-US', 'zh-CN']) {
        await setLocale(page, code)
        const wantLatin = code === 'en-US'
        // Table: a good pair first, then a broken workbook on the left.
        await page.click('.pv-topbar-mid [data-kind="tableCompare"]')
        await page.waitForSelector(`${shown} [data-testid="tbl-left"]`)
        await page.fill(`${shown} [data-testid="tbl-left"]`, f.left)
        await page.fill(`${shown} [data-testid="tbl-right"]`, f.right)
        await page.click(`${shown} [data-testid="tbl-compare"]`)
        await page.waitForSelector(`${shown} [data-testid="tbl-stats"]`)
        assert.match(await status(page), wantLatin ? /^Table compare · 2 rows/ : /^表格对比 · 共 2 行/)
        await page.fill(`${shown} [data-testid="tbl-left"]`, f.book)
        await page.click(`${shown} [data-testid="tbl-compare"]`)
        await page.waitForSelector('.pv-toast.error')
        const bookError = await lastError()
        assert.match(bookError, expect[code].book)
        assert.equal(CJK.test(bookError), !wantLatin, bookError)
        await page.waitForFunction((t) => document.querySelector('[data-test="status-text"]')?.textContent === t, bookError)
        await page.evaluate(() => document.querySelectorAll('.pv-toast').forEach((t) => t.remove()))
        // Picture: a good pair first, then a picture cut after its signature.
        await page.click('.pv-topbar-mid [data-kind="pictureCompare"]')
        await page.waitForSelector(`${shown} [data-test="pc-left-input"]`)
        await page.fill(`${shown} [data-test="pc-left-input"]`, f.a)
        await page.fill(`${shown} [data-test="pc-right-input"]`, f.b)
        await page.press(`${shown} [data-test="pc-right-input"]`, 'Enter')
        await page.waitForSelector(`${shown} [data-test="pc-stats"]`)
        assert.match(await status(page), wantLatin ? /Diff pixels 64 / : /差异像素 64 /)
        await page.fill(`${shown} [data-test="pc-right-input"]`, f.cut)
        await page.press(`${shown} [data-test="pc-right-input"]`, 'Enter')
        await page.waitForSelector(`${shown} [data-test="pc-empty"]`)
        await page.waitForSelector('.pv-toast.error')
        const pictureError = await lastError()
        assert.match(pictureError, expect[code].picture)
        assert.ok(!pictureError.includes(' / '), pictureError)
        await page.waitForFunction((t) => document.querySelector('[data-test="status-text"]')?.textContent === t, pictureError)
        await page.evaluate(() => document.querySelectorAll('.pv-toast').forEach((t) => t.remove()))
      }
    } finally {
      await setLocale(page, 'en-US')
      rmSync(f.dir, { recursive: true, force: true })
    }
  },
})
