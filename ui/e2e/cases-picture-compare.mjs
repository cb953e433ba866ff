// The picture compare view against the real native side: statistics, modes, inspector, metadata.
// Importing this module adds its scenarios to the native ones.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { nativeCases } from './cases-native.mjs'

const invoke = (page, name, args = {}) => page.evaluate(([n, a]) => window.__PARAVONIX_INTERNALS__.invoke(n, a), [name, args])

function fixtures() {
  const dir = mkdtempSync(join(tmpdir(), 'pv-e2e-picture-'))
  const a = join(dir, 'a.png')
  const b = join(dir, 'b.png')
  execFileSync('convert', ['-size', '100x100', 'gradient:#3060a0-#f0d080', a])
  execFileSync('convert', ['-size', '120x80', 'gradient:#3060a0-#f0d080', '-fill', '#ff0000', '-draw', 'rectangle 20,20 40,30', b])
  return { dir, a, b }
}

async function openPictureTab(page, a, b) {
  // Earlier scenarios may have left another language in the shared workspace.
  if ((await page.evaluate(() => document.documentElement.lang)) !== 'en') {
    await page.click('[data-test="lang-btn"]')
    await page.click('[data-test="lang-menu"] [data-locale="en-US"]')
    await page.waitForFunction(() => document.documentElement.lang === 'en')
  }
  await page.waitForSelector('.pv-card-kind[data-kind="pictureCompare"]')
  await page.click('.pv-card-kind[data-kind="pictureCompare"]')
  await page.waitForSelector('[data-test="pc-left-input"]')
  await page.fill('[data-test="pc-left-input"]', a)
  await page.fill('[data-test="pc-right-input"]', b)
  await page.press('[data-test="pc-right-input"]', 'Enter')
  await page.waitForSelector('[data-test="pc-stats"]')
}

// Moves the pointer over canvas pixel (x, y) of a pane, from the stage's own transform.
async function hoverPixel(page, pane, x, y) {
  const at = await page.evaluate(([p, px, py]) => {
    const body = document.querySelector(`[data-test="pc-pane-${p}"]`)
    const stage = body.querySelector('.pc-stage')
    const m = new DOMMatrix(getComputedStyle(stage).transform)
    const r = body.getBoundingClientRect()
    const q = m.transformPoint(new DOMPoint(px + 0.5, py + 0.5))
    return { x: r.left + q.x, y: r.top + q.y }
  }, [pane, x, y])
  await page.mouse.move(at.x, at.y)
}

nativeCases.push(
  {
    name: 'native: picture compare statistics, modes and inspector',
    async run({ page, shot }) {
      const f = fixtures()
      try {
        await openPictureTab(page, f.a, f.b)
        const r = await invoke(page, 'compare_images_cmd', { leftPath: f.a, rightPath: f.b, tolerance: 5, ignoreAlpha: false })
        const count = await page.textContent('[data-test="pc-stat-count"]')
        assert.equal(count.replace(/[^\d.%()]/g, ''), `${r.stats.mismatchedPixels}(${r.stats.mismatchPercent.toFixed(2)}%)`.replace(/[^\d.%()]/g, ''))
        assert.match(await page.textContent('[data-test="pc-stat-delta"]'), new RegExp(`${r.stats.maxChannelDelta}$`))
        const box = r.stats.diffBbox
        assert.match(await page.textContent('[data-test="pc-bbox-pill"]'), new RegExp(`\\(${box.x}, ${box.y}\\) ${box.width}×${box.height}`))
        assert.equal(await page.locator('.pc-pane').count(), 3)
        await page.waitForFunction(() => document.querySelector('[data-test="pc-zoom"]')?.textContent === '100%')

        await hoverPixel(page, 'left', 110, 90)
        assert.match(await page.textContent('[data-test="pc-insp-coord"]'), /\(110, 90\)/)
        assert.match(await page.textContent('[data-test="pc-insp-left"]'), /Out of bounds/)
        assert.match(await page.textContent('[data-test="pc-insp-right"]'), /Out of bounds/)
        assert.equal(await page.textContent('[data-test="pc-insp-status"]'), 'Empty')
        await hoverPixel(page, 'diff', 110, 50)
        assert.match(await page.textContent('[data-test="pc-insp-left"]'), /Out of bounds/)
        assert.match(await page.textContent('[data-test="pc-insp-right"]'), /#[0-9A-F]{6} rgba\(\d+, \d+, \d+, 255\)/)
        assert.equal(await page.textContent('[data-test="pc-insp-status"]'), 'Overhang')
        await hoverPixel(page, 'left', 30, 25)
        await page.waitForFunction(() => /Diff · Δ\d+/.test(document.querySelector('[data-test="pc-insp-status"]')?.textContent ?? ''))
        await shot('native-picture-diff')

        for (const [mode, panes] of [['sideBySide', 2], ['swipe', 1], ['blend', 1], ['diff', 3]]) {
          await page.click(`[data-test="pc-mode-${mode}"]`)
          assert.equal(await page.locator('.pc-pane').count(), panes, mode)
          if (mode === 'swipe') {
            await page.waitForSelector('[data-test="pc-swipe-handle"]')
            await shot('native-picture-swipe')
          }
        }
        await page.click('[data-test="pc-meta-btn"]')
        await page.waitForSelector('[data-test="pc-meta-table"]')
        assert.equal(await page.locator('[data-test="pc-meta-table"] tbody tr').count(), 7)
        assert.match(await page.textContent('[data-test="pc-meta-table"] tr[data-key="dimensions"]'), /100 × 100.*120 × 80/)
        assert.equal(await page.locator('[data-test="pc-meta-fallback"]').count(), 0)
        await shot('native-picture-metadata')
      } finally {
        rmSync(f.dir, { recursive: true, force: true })
      }
    },
  },
  {
    name: 'native: picture compare falls back to its own metadata rows; a bad picture empties the view',
    async run({ page }) {
      const f = fixtures()
      try {
        await page.route('**/__paravonix/invoke/compare_image_metadata_cmd', (route) =>
          route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ ok: false, error: 'refused' }) }))
        await openPictureTab(page, f.a, f.b)
        // The drawer is a remembered view option: an earlier case may have left it open.
        const open = await page.getAttribute('[data-test="pc-meta-btn"]', 'class')
        if (!/\bactive\b/.test(open ?? '')) await page.click('[data-test="pc-meta-btn"]')
        await page.waitForSelector('[data-test="pc-meta-fallback"]')
        assert.equal(await page.textContent('[data-test="pc-meta-fallback"]'), 'Basic image metadata summary')
        assert.equal(await page.locator('[data-test="pc-meta-table"] tbody tr').count(), 7)
        await page.fill('[data-test="pc-right-input"]', join(f.dir, 'missing.png'))
        await page.press('[data-test="pc-right-input"]', 'Enter')
        await page.waitForSelector('[data-test="pc-empty"]')
        // The paths stay; the error itself goes to the root as a notification.
        assert.match(await page.inputValue('[data-test="pc-right-input"]'), /missing\.png$/)
        assert.equal(await page.isDisabled('[data-test="pc-export"]'), true)
      } finally {
        rmSync(f.dir, { recursive: true, force: true })
      }
    },
  },
)
