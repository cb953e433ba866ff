// Folder sync and merge tabs in chromium through the test bridge, on a tree of 100,000 files (10 % changed):
// Preview Sync to the first plan rows painted, against rsync -a --delete --dry-run on the same trees in the
// same run; then the merge tree of the same files (left = changed copy, base = right = original) scrolled end
// to end, a page per frame, counting frames that missed the 60 Hz budget.
// Run by hand (bench/run.sh calls it): node bench/folder_sync_view_bench.mjs [build-dir]
import { execFileSync } from 'node:child_process'
import { mkdirSync, mkdtempSync, rmSync, writeFileSync, appendFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'

import { launchChromium, median, root } from './lib.mjs'

const build = resolve(process.argv[2] ?? join(root, 'build'))
const files = Number(process.env.PV_FILES ?? 100_000)
const { startNative } = await import(join(root, 'ui/e2e/native.mjs'))
const quiet = { stdio: ['ignore', 'pipe', 'pipe'], timeout: 600_000, maxBuffer: 1 << 28 }

const dir = mkdtempSync(join(tmpdir(), 'pv-sync-bench-'))
const left = join(dir, 'left')
const right = join(dir, 'right')
const perDir = 100
for (let d = 0; d < files / perDir; d++) {
  const sub = join(left, `d${String(d).padStart(4, '0')}`)
  mkdirSync(sub, { recursive: true })
  for (let f = 0; f < perDir; f++) writeFileSync(join(sub, `f${f}.txt`), `file ${d}/${f}\n`)
}
execFileSync('cp', ['-a', left, right], quiet)
for (let i = 0; i < files; i += 10) appendFileSync(join(left, `d${String(Math.floor(i / perDir)).padStart(4, '0')}`, `f${i % perDir}.txt`), 'changed\n')

function rsyncMs() {
  const t0 = process.hrtime.bigint()
  execFileSync('rsync', ['-a', '--delete', '--dry-run', left + '/', right + '/'], quiet)
  return Number(process.hrtime.bigint() - t0) / 1e6
}
rsyncMs()

let native = null
let browser = null
try {
  native = await startNative(join(build, 'bin/paravonix'), { disableUpdateChecks: true })
  browser = await launchChromium()
  const page = await browser.newPage({ viewport: { width: 1440, height: 900 } })
  // The bridge compresses large answers with brotli at its slowest setting, which the desktop channel does not.
  await page.route('**/__paravonix/invoke/**', async (route) => {
    const headers = { ...route.request().headers(), 'accept-encoding': 'identity' }
    await route.fulfill({ response: await route.fetch({ headers, timeout: 600_000 }) })
  })
  await page.goto(native.url)
  await page.waitForSelector('.pv-shell')
  await page.click('.pv-topbar-mid [data-kind="folderSync"]')
  const view = page.locator('.pv-view:visible [data-test="folder-sync"]')
  await view.waitFor()
  await view.locator('[data-test="sync-preset"]').selectOption('mirrorLeftToRight')
  await view.locator('[data-test="sync-left"]').fill(left)
  await view.locator('[data-test="sync-right"]').fill(right)

  const viewTimes = []
  const peerTimes = []
  for (let round = 0; round < 3; round++) {
    peerTimes.push(rsyncMs())
    const ms = await page.evaluate(async () => {
      const v = document.querySelector('.pv-view:not([style*="none"]) [data-test="folder-sync"]')
      const t0 = performance.now()
      v.querySelector('[data-test="sync-preview"]').click()
      const frame = () => new Promise((r) => requestAnimationFrame(r))
      // Done when the button, disabled while the plan runs, is back and the rows of the new plan are on screen.
      let seenBusy = false
      for (;;) {
        await frame()
        const busy = v.querySelector('[data-test="sync-preview"]').disabled
        seenBusy ||= busy
        if (seenBusy && !busy && v.querySelector('[data-test="sync-row"]')) break
        if (performance.now() - t0 > 300_000) throw new Error('no plan after 300 s')
      }
      await frame()
      return performance.now() - t0
    })
    viewTimes.push(ms)
  }
  const count = await page.evaluate(() => document.querySelector('.pv-view:not([style*="none"]) [data-test="sync-now"]').textContent)
  const v = median(viewTimes)
  const p = median(peerTimes)
  console.log(`folder sync view, ${files.toLocaleString('en')} files (10% changed), ${count.trim()}: Preview Sync to first rows painted ${v.toFixed(0)} ms; rsync -a --delete --dry-run ${p.toFixed(0)} ms; ratio ${(v / p).toFixed(2)}x (target <= 1.0x)`)

  await page.click('.pv-topbar-mid [data-kind="folderMerge"]')
  const merge = page.locator('.pv-view:visible [data-test="folder-merge"]')
  await merge.waitFor()
  await merge.locator('[data-test="merge-left"]').fill(left)
  await merge.locator('[data-test="merge-base"]').fill(right)
  await merge.locator('[data-test="merge-right"]').fill(right)
  await merge.locator('[data-test="merge-compare"]').click()
  await merge.locator('[data-test="merge-row"]').first().waitFor({ timeout: 600_000 })
  const scroll = await page.evaluate(async () => {
    const el = document.querySelector('.pv-view:not([style*="none"]) [data-test="merge-table"]')
    const frame = () => new Promise((r) => requestAnimationFrame(r))
    await frame()
    await frame()
    const deltas = []
    let last = performance.now()
    // A page per frame: a held Page Down or a fast drag of the scroll bar.
    const step = el.clientHeight - 30
    while (el.scrollTop + el.clientHeight < el.scrollHeight - 1) {
      el.scrollTop += step
      await frame()
      const now = performance.now()
      deltas.push(now - last)
      last = now
    }
    const rows = el.querySelectorAll('[data-test="merge-row"]')
    return { deltas, lastRel: rows[rows.length - 1]?.dataset.rel, height: el.scrollHeight }
  })
  const d = scroll.deltas
  // A frame whose work overran 16 ms misses its vsync: the next callback comes a whole frame late.
  const long = d.filter((x) => x > 25).length
  const sorted = [...d].sort((a, b) => a - b)
  const rows = await page.evaluate(() => document.querySelector('.pv-view:not([style*="none"]) [data-test="merge-stats"]').textContent)
  console.log(`folder merge tree, ${(scroll.height / 28 | 0).toLocaleString('en')} rows (${rows.match(/Files: \d+/)?.[0] ?? '?'}), scrolled end to end in ${d.length} frames: ${long} frames over 16 ms (missed vsync), p99 ${sorted[Math.floor(sorted.length * 0.99)].toFixed(1)} ms, max ${sorted[sorted.length - 1].toFixed(1)} ms between frames; last row ${scroll.lastRel} (target: no frame over 16 ms)`)
  // The same browser's floor: 65 plain rows of the same grid rewritten per page-step, no framework.
  const floor = await browser.newPage({ viewport: { width: 1440, height: 900 } })
  await floor.setContent('<div id=s style="height:760px;overflow:auto"><div style="height:2800000px;position:relative"><div id=w style="position:absolute;left:0;right:0"></div></div></div>')
  const f = await floor.evaluate(async () => {
    const s = document.getElementById('s')
    const w = document.getElementById('w')
    const frame = () => new Promise((r) => requestAnimationFrame(r))
    await frame()
    const d = []
    let last = performance.now()
    for (let i = 0; i < 1000; i++) {
      s.scrollTop += 730
      const top = Math.floor(s.scrollTop / 28)
      w.style.top = top * 28 + 'px'
      w.innerHTML = Array.from({ length: 65 }, (_, k) => `<div style="height:28px;display:grid;grid-template-columns:28% 14% 14% 14% 13% 17%"><span>d/f${top + k}.txt</span><span>14 B 2026-01-01 00:00:00</span><span>14 B 2026-01-01 00:00:00</span><span>14 B 2026-01-01 00:00:00</span><span>Unchanged</span><span><button>Take Base ▾</button></span></div>`).join('')
      await frame()
      const now = performance.now()
      d.push(now - last)
      last = now
    }
    return d.filter((x) => x > 25).length
  })
  console.log(`  (same browser, plain DOM rows rewritten per page step without the view: ${f} of 1000 frames over 16 ms)`)
} finally {
  await browser?.close()
  native?.stop()
  rmSync(dir, { recursive: true, force: true })
}
