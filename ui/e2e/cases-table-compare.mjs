// Table compare against the real native side: compare, status line, F7 wrap, search cap, CSV export read
// back by python's csv module, and a cell edit saved with Ctrl+S.
// The status line and the toasts are the app's: they are not checked here.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { nativeCases } from './cases-native.mjs'

// Report saving needs a save dialog and write_report_file_cmd; both are answered in the page so that the
// written text can be read back here.
function captureReports() {
  const real = window.__PARAVONIX_INTERNALS__
  window.__reports = []
  window.__PARAVONIX_INTERNALS__ = Object.freeze({
    ...real,
    invoke(cmd, args, key) {
      if (cmd === 'save_file_dialog_cmd') return Promise.resolve('/tmp/' + args.defaultName)
      if (cmd === 'write_report_file_cmd') {
        window.__reports.push({ path: args.path, content: args.content })
        return Promise.resolve(args.path)
      }
      return real.invoke(cmd, args, key)
    },
  })
}

function fixtures() {
  const dir = mkdtempSync(join(tmpdir(), 'pv-table-e2e-'))
  const left = ['id,name,note']
  const right = ['id,name,note']
  for (let i = 1; i <= 40; i++) {
    left.push(`${i},name ${i},hit`)
    right.push(`${i},name ${i}${i % 10 === 0 ? ' changed' : ''},hit`)
  }
  left.push('41,=cmd(),"a,b"')
  right.push('41,=cmd(),"a,b"')
  writeFileSync(join(dir, 'left.csv'), left.join('\n') + '\n')
  writeFileSync(join(dir, 'right.csv'), right.join('\r\n') + '\r\n')
  return dir
}

async function openTable(page, dir) {
  await page.evaluate(captureReports)
  if (await page.evaluate(() => document.documentElement.lang !== 'en')) {
    await page.click('[data-test="lang-btn"]')
    await page.click('[data-test="lang-menu"] [data-locale="en-US"]')
    await page.waitForFunction(() => document.documentElement.lang === 'en')
  }
  await page.click('.pv-card-kind[data-kind="tableCompare"]')
  await page.waitForSelector('[data-testid="tbl-left"]')
  await page.fill('[data-testid="tbl-left"]', join(dir, 'left.csv'))
  await page.fill('[data-testid="tbl-right"]', join(dir, 'right.csv'))
  await page.click('[data-testid="tbl-compare"]')
  await page.waitForSelector('[data-testid="tbl-stats"]')
}

nativeCases.push(
  {
    name: 'native: table compare shows stats, wraps F7 both ways and counts search hits',
    async run({ page, shot }) {
      const dir = fixtures()
      await openTable(page, dir)
      const stats = await page.textContent('[data-testid="tbl-stats"]')
      assert.match(stats, /Rows: 41/)
      assert.match(stats, /Diff: 4 \(4 cells\)/)
      await page.click('[data-testid="tbl-grid"]', { position: { x: 5, y: 5 } })
      const activeRowNo = () => page.textContent('.tbl-row.active .n')
      for (let i = 0; i < 4; i++) await page.keyboard.press('F7')
      assert.equal(await activeRowNo(), '40')
      await page.keyboard.press('F7')
      assert.equal(await activeRowNo(), '10')
      await page.keyboard.press('Shift+F7')
      assert.equal(await activeRowNo(), '40')
      await page.keyboard.press('Control+f')
      await page.fill('[data-testid="tbl-search"]', 'hit')
      await page.waitForFunction(() => document.querySelector('[data-testid="tbl-search-count"]')?.textContent === '1/40')
      await shot('table-compare')
      assert.equal(await page.locator('.pv-toast.error').count(), 0)
    },
  },
  {
    name: 'native: table CSV export reads back with python csv, formulas guarded',
    async run({ page }) {
      const dir = fixtures()
      await openTable(page, dir)
      await page.click('button:has-text("Export CSV")')
      await page.waitForFunction(() => window.__reports.length === 1)
      const { content } = await page.evaluate(() => window.__reports[0])
      const out = join(dir, 'export.csv')
      writeFileSync(out, content)
      const rows = JSON.parse(execFileSync('/usr/bin/python3', ['-c',
        'import csv,json,sys; print(json.dumps(list(csv.reader(open(sys.argv[1], encoding="utf-8-sig", newline="")))))', out]).toString())
      assert.deepEqual(rows[0], ['Status', 'LeftRow', 'RightRow', 'Key', 'id (L)', 'id (R)', 'name (L)', 'name (R)', 'note (L)', 'note (R)'])
      assert.equal(rows.length, 42)
      const last = rows[41]
      assert.equal(last[6], "'=cmd()")
      assert.equal(last[8], 'a,b')
      const changed = rows.find((r) => r[4] === '10')
      assert.deepEqual(changed.slice(0, 4), ['diff', '10', '10', '10'])
      assert.equal(changed[7], 'name 10 changed')
      await page.click('button:has-text("Export HTML Report")')
      await page.waitForFunction(() => window.__reports.length === 2)
      const html = await page.evaluate(() => window.__reports[1].content)
      assert.match(html, /<title>Paravonix Table Compare Report<\/title>/)
    },
  },
  {
    name: 'native: table cell edit is saved to the CRLF file with Ctrl+S',
    async run({ page, shot }) {
      const dir = fixtures()
      await openTable(page, dir)
      const cell = page.locator('.tbl-row.diff .tbl-cell').nth(1)
      await cell.dblclick()
      await page.waitForSelector('[data-testid="tbl-edit-right"]')
      await page.fill('[data-testid="tbl-edit-right"]', 'name 10')
      await page.click('[data-testid="tbl-edit-apply"]')
      await page.waitForSelector('[data-testid="tbl-save"]')
      await shot('table-compare-edit')
      await page.click('[data-testid="tbl-grid"]', { position: { x: 5, y: 5 } })
      await page.keyboard.press('Control+s')
      await page.click('.pv-dialog button.primary, [role="dialog"] button.primary, .pv-card-foot button.primary')
      await page.waitForFunction(() => /Diff: 3 \(3 cells\)/.test(document.querySelector('[data-testid="tbl-stats"]')?.textContent ?? ''))
      const text = readFileSync(join(dir, 'right.csv'), 'utf8')
      assert.match(text, /\r\n10,name 10,hit\r\n/)
      assert.equal(text.split('\r\n').length, 43)
      await page.waitForFunction(() => /Diff: 3 \(3 cells\)/.test(document.querySelector('[data-testid="tbl-stats"]')?.textContent ?? ''))
    },
  },
)
