// Folder compare view in chromium through the test bridge, on two trees of 100,000 files (100 folders of
// 1,000, 1% changed): time from Enter to the first rows painted against `diff -rq` on the same trees (warm
// cache, same run) as a ratio, then scrolling the whole result end to end with frames over 16 ms counted.
// Run by hand (bench/run.sh calls it): node bench/folder_view_bench.mjs [build-dir]
import { spawnSync } from 'node:child_process'
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'

import { launchChromium, mainThreadMetrics, median, pageScroll, root, wheelScroll } from './lib.mjs'

const build = resolve(process.argv[2] ?? join(root, 'build'))
const { startNative } = await import(join(root, 'ui/e2e/native.mjs'))

const FOLDERS = 100
const PER = 1000
const dir = mkdtempSync(join(tmpdir(), 'pv-folder-bench-'))
const L = join(dir, 'L')
const R = join(dir, 'R')
for (let f = 0; f < FOLDERS; f++) {
  const name = `folder-${String(f).padStart(3, '0')}`
  mkdirSync(join(L, name), { recursive: true })
  mkdirSync(join(R, name), { recursive: true })
  for (let i = 0; i < PER; i++) {
    const body = `file ${f}/${i}: ${'x'.repeat(40)}\n`
    const file = `file-${String(i).padStart(4, '0')}.txt`
    writeFileSync(join(L, name, file), body)
    writeFileSync(join(R, name, file), i % 100 === 7 ? body.replace('x', 'y') : body)
  }
}

// diff -rq exits 1 when the trees differ; its time is the peer's figure.
function timeDiff() {
  const t0 = process.hrtime.bigint()
  const r = spawnSync('diff', ['-rq', L, R], { stdio: ['ignore', 'ignore', 'ignore'], timeout: 120000 })
  if (r.status !== 1) throw new Error(`diff -rq exited with ${r.status}`)
  return Number(process.hrtime.bigint() - t0) / 1e6
}
timeDiff()
const peer = median([timeDiff(), timeDiff(), timeDiff()])

const native = await startNative(join(build, 'bin/paravonix'), { disableUpdateChecks: true })
const browser = await launchChromium()
try {
  const page = await browser.newPage({ viewport: { width: 1440, height: 900 } })
  await page.goto(native.url)
  await page.waitForSelector('.pv-shell')
  const opens = []
  // A fresh page each run, so that earlier results do not stay in memory, with the two trees filled in.
  const openView = async () => {
    await page.reload()
    await page.waitForSelector('.pv-shell')
    await page.click('.pv-topbar-mid [data-kind="folderCompare"]')
    const view = page.locator('.pv-view:visible [data-test="fc-view"]')
    await view.locator('[data-test="fc-left"]').fill(L)
    await view.locator('[data-test="fc-right"]').fill(R)
    return view
  }
  for (let run = 0; run < 4; run++) {
    await openView()
    // The clock starts at Enter and stops at the second animation frame after the first rows are in the page.
    const ms = await page.evaluate(() => new Promise((done) => {
      const v = document.querySelector('.pv-view:not([style*="none"]) [data-test="fc-view"]')
      const input = v.querySelector('[data-test="fc-left"]')
      const t0 = performance.now()
      const obs = new MutationObserver(() => {
        if (v.querySelector('[data-test="fc-row"]')) {
          obs.disconnect()
          requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - t0)))
        }
      })
      obs.observe(v, { childList: true, subtree: true })
      input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }))
    }))
    if (run > 0) opens.push(ms)
  }
  const view = await openView()
  await view.locator('[data-test="fc-left"]').press('Enter')
  await view.locator('[data-test="fc-row"]').first().waitFor({ timeout: 120000 })
  await page.waitForTimeout(500)
  const shown = await view.locator('[data-test="fc-pill-total"] b').textContent()
  // The native compare alone and the whole command round trip, to tell the parts of the first figure apart.
  const parts = await page.evaluate(async ([l, r]) => {
    const t0 = performance.now()
    const res = await window.__PARAVONIX_INTERNALS__.invoke('compare_folders_cmd', { leftRoot: l, rightRoot: r, options: {} })
    return { native: res.stats.elapsedMs, roundTrip: performance.now() - t0 }
  }, [L, R])
  const metrics = await mainThreadMetrics(page)
  await page.evaluate(() => {
    window.__longTasks = []
    new PerformanceObserver((l) => { for (const e of l.getEntries()) window.__longTasks.push(e.duration) }).observe({ type: 'longtask', buffered: false })
  })
  const m0 = await metrics()
  const scroll = await pageScroll(page, '.pv-view:not([style*="none"]) [data-test="fc-table"]', 1, '[data-test="fc-row"]')
  const m1 = await metrics()
  const wheel = await wheelScroll(page, '.pv-view:not([style*="none"]) [data-test="fc-table"]')
  const longTasks = await page.evaluate(() => window.__longTasks)
  const per = (k) => (((m1[k] - m0[k]) * 1000) / scroll.frames).toFixed(2)
  const first = median(opens)
  console.log(`folder view, two trees of ${FOLDERS * PER} files (${FOLDERS} folders of ${PER}, 1% changed), chromium through the test bridge`)
  console.log(`  diff -rq (warm cache): median ${peer.toFixed(0)} ms`)
  console.log(`  Enter to first rows painted: median ${first.toFixed(0)} ms (runs: ${opens.map((x) => x.toFixed(0)).join(', ')}); ${(first / peer).toFixed(2)}x of diff -rq (target <= 1.0x)`)
  console.log(`  of which: native compare ${parts.native} ms, command round trip with the result's JSON ${parts.roundTrip.toFixed(0)} ms`)
  console.log(`  result: ${shown} files; scroll end to end: ${scroll.frames} frames in ${scroll.total.toFixed(0)} ms, ${scroll.long} over 16.7 ms (target 0), worst ${scroll.worst.toFixed(1)} ms, ${scroll.rows} rows in the page`)
  console.log(`  long tasks (over 50 ms) while scrolling: ${longTasks.length}${longTasks.length ? ' (longest ' + Math.max(...longTasks).toFixed(0) + ' ms)' : ''}`)
  console.log(`  wheel-like scrolling (120 px a frame): ${wheel.frames} frames, ${wheel.long} over 16.7 ms, worst ${wheel.worst.toFixed(1)} ms`)
  console.log(`  main thread per frame: script ${per('ScriptDuration')} ms, layout ${per('LayoutDuration')} ms, style ${per('RecalcStyleDuration')} ms, all tasks ${per('TaskDuration')} ms`)
} finally {
  await browser.close()
  native.stop()
  rmSync(dir, { recursive: true, force: true })
}
