// Patch view in chromium through the test bridge: a 5,000-hunk patch against its 200,000-line target.
// Times an edit of the target to the updated hunk cards. Inputs of this size are above the view's live limit,
// so the edit only pauses the live run; the figure is the edit followed by Preview Patch, and the same for a
// small input that the live run recomputes by itself (after its 160 ms wait).
// Run by hand (bench/run.sh calls it): node bench/patch_view_bench.mjs [build-dir]
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'

import { launchChromium, median, root } from './lib.mjs'

const build = resolve(process.argv[2] ?? join(root, 'build'))
const { startNative } = await import(join(root, 'ui/e2e/native.mjs'))

function pair(lines, hunks) {
  const target = Array.from({ length: lines }, (_, i) => `line ${i + 1} value ${i * 7}`)
  const step = Math.floor(lines / hunks)
  const patch = ['--- a/t.txt', '+++ b/t.txt']
  for (let h = 0; h < hunks; h++) {
    const at = h * step + 3 // 0-based changed line, three lines of context before and after
    patch.push(`@@ -${at - 2},7 +${at - 2 + h},8 @@`)
    for (let k = at - 3; k < at; k++) patch.push(' ' + target[k])
    patch.push('-' + target[at], '+' + target[at] + ' changed', '+added ' + h)
    for (let k = at + 1; k < at + 4; k++) patch.push(' ' + target[k])
  }
  return { target: target.join('\n') + '\n', patch: patch.join('\n') + '\n' }
}

const dir = mkdtempSync(join(tmpdir(), 'pv-patch-bench-'))
const native = await startNative(join(build, 'bin/paravonix'), { disableUpdateChecks: true })
const browser = await launchChromium()

async function measure(page, lines, hunks, preview) {
  const { target, patch } = pair(lines, hunks)
  const t = join(dir, `t-${lines}.txt`)
  const p = join(dir, `p-${lines}.diff`)
  writeFileSync(t, target)
  writeFileSync(p, patch)
  await page.click('.pv-topbar-mid [data-kind="patchApply"]')
  const view = page.locator('.pv-view:visible [data-test="patch-apply"]')
  await view.waitFor()
  await view.locator('[data-test="target-path"]').fill(t)
  await view.locator('[data-test="patch-path"]').fill(p)
  await view.locator('[data-test="target-path"]').press('Enter')
  await view.locator('[data-test="patch-path"]').press('Enter')
  await page.waitForFunction((n) => document.querySelectorAll('.pv-view:not([style*="none"]) [data-test="hunk-card"][data-state="applied"]').length === n, hunks, { timeout: 120000 })
  if (!(await view.locator('[data-test="target-text"]').count())) await view.locator('[data-test="toggle-inputs"]').click()
  const times = []
  for (let round = 0; round < 5; round++) {
    // Breaks or mends the line the first hunk removes: the first card flips between applied and rejected.
    const ms = await page.evaluate(async ([doPreview]) => {
      const root = document.querySelector('.pv-view:not([style*="none"]) [data-test="patch-apply"]')
      const ta = root.querySelector('[data-test="target-text"]')
      const first = () => root.querySelector('[data-test="hunk-card"]')?.dataset.state
      const was = first()
      const t0 = performance.now()
      ta.value = was === 'applied' ? ta.value.replace('line 4 value', 'LINE 4 value') : ta.value.replace('LINE 4 value', 'line 4 value')
      ta.dispatchEvent(new Event('input'))
      if (doPreview) root.querySelector('[data-test="preview"]').click()
      while (first() === was) await new Promise((r) => requestAnimationFrame(r))
      return performance.now() - t0
    }, [preview])
    times.push(ms)
  }
  return median(times)
}

try {
  const page = await browser.newPage({ viewport: { width: 1440, height: 900 } })
  // The bridge compresses large answers with brotli at its slowest setting, which the desktop channel does not.
  await page.route('**/__paravonix/invoke/**', async (route) => {
    const headers = { ...route.request().headers(), 'accept-encoding': 'identity' }
    await route.fulfill({ response: await route.fetch({ headers }) })
  })
  await page.goto(native.url)
  await page.waitForSelector('.pv-shell')
  const big = await measure(page, Number(process.env.PV_LINES ?? 200_000), Number(process.env.PV_HUNKS ?? 5_000), true)
  const small = await measure(page, 2_000, 50, false)
  console.log(`patch view, edit to updated hunk cards (median of 5):`)
  console.log(`  ${process.env.PV_LINES ?? '200,000'}-line target, ${process.env.PV_HUNKS ?? '5,000'} hunks (live run paused, Preview Patch): ${big.toFixed(0)} ms`)
  console.log(`  2,000-line target, 50 hunks (live run, includes its 160 ms wait): ${small.toFixed(0)} ms`)
} finally {
  await browser.close()
  native.stop()
  rmSync(dir, { recursive: true, force: true })
}
