// Benchmark, run by hand (bench/run.sh calls it): the table view's first rows after a 100,000-row result
// arrives, and long frames while scrolling it. Needs the built program: node e2e/bench-table-view.mjs BIN
import { mkdtempSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { execFileSync } from 'node:child_process'
import { chromium } from 'playwright-core'
import { startNative } from './native.mjs'

const bin = process.argv[2]
const dir = mkdtempSync(join(tmpdir(), 'pv-table-bench-'))
const rows = (n, f) => ['id,name,qty,city', ...Array.from({ length: n }, (_, i) => f(i))].join('\n') + '\n'
writeFileSync(join(dir, 'l.csv'), rows(100000, (i) => `${i},name ${i},${i % 1000},city ${i % 97}`))
writeFileSync(join(dir, 'r.csv'), rows(100000, (i) => `${i},name ${i}${i % 50 === 0 ? 'x' : ''},${i % 1000},city ${i % 97}`))

const native = await startNative(bin, {})
const browser = await chromium.launch({ executablePath: execFileSync('sh', ['-c', 'command -v chromium']).toString().trim(), headless: true, args: ['--no-sandbox'] })
const page = await browser.newPage({ viewport: { width: 1440, height: 900 } })
// The test bridge's HTTP server would compress a large answer with brotli at its slowest setting; the
// request goes without it so that the figure is the program's and the view's.
await page.route('**/__paravonix/invoke/**', async (route) => {
  const headers = { ...route.request().headers(), 'accept-encoding': 'identity' }
  await route.fulfill({ response: await route.fetch({ headers }) })
})
const client = await page.context().newCDPSession(page)
await page.goto(native.url)
await page.waitForSelector('.pv-card-kind[data-kind="tableCompare"]')
await page.evaluate(() => {
  const real = window.__PARAVONIX_INTERNALS__
  window.__PARAVONIX_INTERNALS__ = Object.freeze({
    ...real,
    invoke(cmd, args, key) {
      const p = real.invoke(cmd, args, key)
      if (cmd === 'compare_table_files_cmd') p.then(() => { window.__arrived = performance.now() })
      return p
    },
  })
  window.__longFrames = []
  new PerformanceObserver((l) => { for (const e of l.getEntries()) window.__longFrames.push(e.duration) }).observe({ type: 'longtask', buffered: false })
})
await page.click('.pv-card-kind[data-kind="tableCompare"]')
await page.fill('[data-testid="tbl-left"]', join(dir, 'l.csv'))
await page.fill('[data-testid="tbl-right"]', join(dir, 'r.csv'))
await page.evaluate(() => {
  new MutationObserver((_, obs) => {
    if (document.querySelector('.tbl-row') && window.__arrived && !window.__painted) {
      requestAnimationFrame(() => { window.__painted = performance.now(); obs.disconnect() })
    }
  }).observe(document.body, { childList: true, subtree: true })
})
const t0 = Date.now()
await client.send('Profiler.enable')
await client.send('Profiler.setSamplingInterval', { interval: 200 })
await client.send('Profiler.start')
await page.click('[data-testid="tbl-compare"]')
await page.waitForFunction(() => window.__painted, null, { timeout: 120000 })
const { profile } = await client.send('Profiler.stop')
if (process.env.PROFILE) {
  const self = new Map()
  const dt = profile.timeDeltas
  const byId = new Map(profile.nodes.map((n) => [n.id, n]))
  profile.samples.forEach((id, i) => {
    const n = byId.get(id)
    const k = `${n.callFrame.functionName || '(anon)'} ${n.callFrame.url.split('/').pop()}:${n.callFrame.lineNumber}`
    self.set(k, (self.get(k) ?? 0) + (dt[i] ?? 0) / 1000)
  })
  console.log([...self.entries()].sort((a, b) => b[1] - a[1]).slice(0, 15).map(([k, v]) => `${v.toFixed(1)} ms ${k}`).join('\n'))
}
const { arrived, painted } = await page.evaluate(() => ({ arrived: window.__arrived, painted: window.__painted }))
console.log(`compare answered after ${Date.now() - t0} ms (native side, bridge and JSON parse)`)
console.log(`first rows painted ${(painted - arrived).toFixed(1)} ms after the result arrived (target: within one 16 ms frame)`)
await page.evaluate(() => { window.__longFrames = [] })
for (let i = 0; i < 60; i++) {
  await page.evaluate((y) => { document.querySelector('[data-testid="tbl-grid"]').scrollTop = y }, i * 4000)
  await page.waitForTimeout(16)
}
const long = await page.evaluate(() => window.__longFrames)
console.log(`scrolling 60 steps: ${long.length} long tasks${long.length ? ' (longest ' + Math.max(...long).toFixed(0) + ' ms)' : ''}`)
await browser.close()
native.stop()
