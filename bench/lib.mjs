// What the browser benchmarks share: the chromium they drive, the interface's test pages served by vite, the
// median, and the frame and main-thread figures of a scroll.
import { execFileSync } from 'node:child_process'
import { createRequire } from 'node:module'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'

export const root = join(dirname(fileURLToPath(import.meta.url)), '..')
const ui = join(root, 'ui')
const require = createRequire(join(ui, 'package.json'))

export const median = (xs) => [...xs].sort((x, y) => x - y)[Math.floor(xs.length / 2)]

// Headless chromium (PARAVONIX_CHROMIUM names another binary), without the sandbox when run as root.
export async function launchChromium() {
  const playwright = await import(require.resolve('playwright-core'))
  const chromium = playwright.chromium ?? playwright.default.chromium
  const exe = process.env.PARAVONIX_CHROMIUM || execFileSync('sh', ['-c', 'command -v chromium || command -v chromium-browser']).toString().trim()
  return chromium.launch({ executablePath: exe, headless: true, args: process.getuid?.() === 0 ? ['--no-sandbox'] : [] })
}

// The interface's pages under ui/ (tests/browser/*.html among them) on a loopback port; close() when done.
export async function startTestPages() {
  const { createServer } = await import(require.resolve('vite'))
  const server = await createServer({
    root: ui,
    configFile: join(ui, 'vite.config.ts'),
    logLevel: 'error',
    server: { host: '127.0.0.1', port: 0, hmr: false, watch: null },
    optimizeDeps: { noDiscovery: true, include: [] },
  })
  await server.listen()
  return server
}

// The page's main-thread totals (script, layout, style, all tasks) through the DevTools protocol.
export async function mainThreadMetrics(page) {
  const cdp = await page.context().newCDPSession(page)
  await cdp.send('Performance.enable')
  return async () => Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]))
}

// Scrolling the element `selector` finds end to end, `part` of its height a frame; `rows` (a selector) counts
// the rows in the page at the end.
export function pageScroll(page, selector, part, rows) {
  return page.evaluate(([sel, part, rows]) => new Promise((done) => {
    const el = document.querySelector(sel)
    const frames = []
    let last = performance.now()
    const t0 = last
    const step = () => {
      const now = performance.now()
      frames.push(now - last)
      last = now
      if (el.scrollTop + el.clientHeight >= el.scrollHeight - 1) {
        const rest = frames.slice(1)
        done({ frames: frames.length, long: rest.filter((f) => f > 16.7).length, worst: Math.max(...rest), total: now - t0, rows: rows ? el.querySelectorAll(rows).length : 0 })
        return
      }
      el.scrollTop += el.clientHeight * part
      requestAnimationFrame(step)
    }
    requestAnimationFrame(step)
  }), [selector, part, rows ?? null])
}

// Wheel-like scrolling of the element `selector` finds: 120 px a frame over 600 frames, starting at the top.
export function wheelScroll(page, selector) {
  return page.evaluate((sel) => new Promise((done) => {
    const el = document.querySelector(sel)
    el.scrollTop = 0
    const frames = []
    let last = 0
    const step = (now) => {
      if (last) frames.push(now - last)
      last = now
      if (frames.length >= 600) { done({ frames: frames.length, long: frames.filter((f) => f > 16.7).length, worst: Math.max(...frames) }); return }
      el.scrollTop += 120
      requestAnimationFrame(step)
    }
    requestAnimationFrame(step)
  }), selector)
}
