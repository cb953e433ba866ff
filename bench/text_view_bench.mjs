// Text compare view in chromium through the test bridge: time from opening a 100,000-line pair (1% of lines
// changed) to the first rows painted, then scrolling the whole pair with frames over 16 ms counted.
// Run by hand (bench/run.sh calls it): node bench/text_view_bench.mjs [build-dir]
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'

import { launchChromium, mainThreadMetrics, median, pageScroll, root, wheelScroll } from './lib.mjs'

const build = resolve(process.argv[2] ?? join(root, 'build'))
const { startNative } = await import(join(root, 'ui/e2e/native.mjs'))

const LINES = 100_000
const dir = mkdtempSync(join(tmpdir(), 'pv-view-bench-'))
const left = join(dir, 'left.txt')
const right = join(dir, 'right.txt')
const a = Array.from({ length: LINES }, (_, i) => `line ${i + 1}: const value_${i} = compute(${i}, "text");`)
const b = a.map((l, i) => (i % 100 === 37 ? l.replace('compute', 'recompute') : l))
writeFileSync(left, a.join('\n') + '\n')
writeFileSync(right, b.join('\n') + '\n')

const native = await startNative(join(build, 'bin/paravonix'), { disableUpdateChecks: true })
const browser = await launchChromium()
try {
  const page = await browser.newPage({ viewport: { width: 1440, height: 900 } })
  await page.goto(native.url)
  await page.waitForSelector('.pv-shell')
  await page.evaluate(([l, r]) => window.__PARAVONIX_INTERNALS__.invoke('record_recent_cmd', { kind: 'textCompare', leftPath: l, rightPath: r, basePath: null }), [left, right])
  const opens = []
  for (let run = 0; run < 3; run++) {
    await page.reload()
    await page.waitForSelector('.pv-home-entry')
    // The clock starts at the click and stops at the first animation frame after rows with text are in the page.
    const ms = await page.evaluate(() => new Promise((done) => {
      const t0 = performance.now()
      const obs = new MutationObserver(() => {
        if (document.querySelector('[data-test="row"] .tc-code[data-side="right"] .tc-shift')?.textContent) {
          obs.disconnect()
          requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - t0)))
        }
      })
      obs.observe(document.body, { childList: true, subtree: true })
      document.querySelector('.pv-home-entry').click()
    }))
    opens.push(ms)
  }
  await page.waitForFunction(() => /Text Compare · 1000 hunks/.test(document.querySelector('[data-test="status-text"]')?.textContent ?? ''))
  const metrics = await mainThreadMetrics(page)
  const m0 = await metrics()
  const scroll = await pageScroll(page, '.pv-view:not([style*="none"]) [data-test="rows"]', 0.9)
  const m1 = await metrics()
  const wheel = await wheelScroll(page, '.pv-view:not([style*="none"]) [data-test="rows"]')
  const per = (k) => (((m1[k] - m0[k]) * 1000) / scroll.frames).toFixed(2)
  console.log(`text view, ${LINES}-line pair with 1% changed lines, chromium through the test bridge`)
  console.log(`  open to first rows painted: median ${median(opens).toFixed(0)} ms (runs: ${opens.map((x) => x.toFixed(0)).join(', ')}; target < 1000 ms)`)
  console.log(`  scroll through the pair: ${scroll.frames} frames in ${scroll.total.toFixed(0)} ms, ${scroll.long} over 16.7 ms, worst ${scroll.worst.toFixed(1)} ms`)
  console.log(`  wheel-like scrolling (120 px a frame): ${wheel.frames} frames, ${wheel.long} over 16.7 ms, worst ${wheel.worst.toFixed(1)} ms`)
  console.log(`  main thread per frame: script ${per('ScriptDuration')} ms, layout ${per('LayoutDuration')} ms, style ${per('RecalcStyleDuration')} ms, all tasks ${per('TaskDuration')} ms`)
} finally {
  await browser.close()
  native.stop()
  rmSync(dir, { recursive: true, force: true })
}
