// End-to-end checks of the built interface in Debian's chromium, driven by playwright-core.
// Prints "N passed, N failed" and exits non-zero on any failure.
import http from 'node:http'
import { readFile, mkdir } from 'node:fs/promises'
import { existsSync } from 'node:fs'
import { execFileSync } from 'node:child_process'
import { join, extname, dirname } from 'node:path'
import { fileURLToPath } from 'node:url'
import { chromium } from 'playwright-core'
import { cases } from './cases.mjs'
import { nativeCases, nativePolicy } from './cases-native.mjs'
import './cases-picture-compare.mjs'
import { nativeUnavailable, startNative } from './native.mjs'
import './cases-table-compare.mjs'
import './cases-folder-sync-merge.mjs'
import './cases-hex-compare.mjs'
import './cases-remote.mjs'
import './cases-git-compare.mjs'
import './cases-online.mjs'
import './cases-folder-compare.mjs'
import './cases-markup.mjs'
import './cases-recovery.mjs'
import './cases-texts.mjs'
import './cases-inpage.mjs'
import './cases-status-errors.mjs'
import { textCompareCases } from './cases-text-compare.mjs'
import { mergePatchCases } from './cases-merge-patch.mjs'

const here = dirname(fileURLToPath(import.meta.url))
const dist = join(here, '..', 'dist')
const outDir = join(here, 'out')
const CSP = "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; font-src 'self' data:; connect-src 'self'; object-src 'none'; base-uri 'none'; frame-ancestors 'none'"
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml', '.png': 'image/png' }

function findBrowser() {
  if (process.env.PARAVONIX_CHROMIUM) return process.env.PARAVONIX_CHROMIUM
  for (const name of ['chromium', 'chromium-browser']) {
    try {
      return execFileSync('sh', ['-c', `command -v ${name}`]).toString().trim()
    } catch { /* try the next name */ }
  }
  throw new Error('chromium not found on PATH')
}

async function serve() {
  const server = http.createServer(async (req, res) => {
    let path = decodeURIComponent(new URL(req.url, 'http://x').pathname)
    if (path === '/' || path.includes('..')) path = '/index.html'
    try {
      const body = await readFile(join(dist, path))
      res.writeHead(200, { 'Content-Type': types[extname(path)] ?? 'application/octet-stream', 'Content-Security-Policy': CSP })
      res.end(body)
    } catch {
      res.writeHead(404)
      res.end()
    }
  })
  await new Promise((r) => server.listen(0, '127.0.0.1', r))
  return server
}

if (!existsSync(join(dist, 'index.html'))) {
  console.error('ui/dist is missing: run npm run build first')
  console.log('0 passed, 1 failed')
  process.exit(1)
}
await mkdir(outDir, { recursive: true })
const server = await serve()
const base = `http://127.0.0.1:${server.address().port}/`
const args = process.getuid?.() === 0 ? ['--no-sandbox'] : []
const browser = await chromium.launch({ executablePath: findBrowser(), headless: true, args, timeout: 60000 })
const filter = process.argv[2] ? new RegExp(process.argv[2]) : null
let passed = 0
let failed = 0

// A stuck case must fail on its own, never hold the whole run: each gets a time limit, and closing its
// context (which ends its pending waits) is bounded too.
const CASE_LIMIT_MS = Number(process.env.PARAVONIX_E2E_CASE_MS || 120000)
const RUN_LIMIT_MS = Number(process.env.PARAVONIX_E2E_RUN_MS || 1500000)
const within = (promise, ms, what) => {
  let timer
  return Promise.race([
    promise,
    new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`${what} took over ${ms / 1000} s`)), ms) }),
  ]).finally(() => clearTimeout(timer))
}
const started = Date.now()
setTimeout(() => {
  console.log(`FAIL the run took over ${RUN_LIMIT_MS / 1000} s and was stopped`)
  console.log(`${passed} passed, ${failed + 1} failed`)
  process.exit(1)
}, RUN_LIMIT_MS).unref()

async function attempt(c, url, extra, last) {
  const t0 = Date.now()
  let context = null
  const errors = []
  try {
    context = await within(browser.newContext({ viewport: { width: 1440, height: 900 }, locale: c.locale ?? 'en-US', colorScheme: c.colorScheme ?? 'light' }), 30000, 'opening a browser context')
    const page = await context.newPage()
    page.on('pageerror', (e) => errors.push(String(e)))
    page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()) })
    await within((async () => {
      if (c.init) await page.addInitScript(c.init, c.initArg)
      await page.goto(url)
      await page.waitForSelector('.pv-shell')
      await c.run({ page, shot: (name) => page.screenshot({ path: join(outDir, `${name}.png`) }), base: url, ...extra })
    })(), c.limitMs ?? CASE_LIMIT_MS, 'the case')
    if (errors.length) throw new Error('page errors: ' + errors.join(' | '))
    console.log(`ok   ${c.name} (${((Date.now() - t0) / 1000).toFixed(1)} s)`)
    return true
  } catch (e) {
    console.log(`${last ? 'FAIL' : 'flaky'} ${c.name} (${((Date.now() - t0) / 1000).toFixed(1)} s)\n     ${String(e?.stack ?? e).split('\n').slice(0, 6).join('\n     ')}`)
    // What the page showed when it failed: a picture in out/ and the start of its text here.
    const page = context?.pages()[0]
    if (page) {
      const slug = c.name.replace(/[^A-Za-z0-9]+/g, '-').slice(0, 60)
      await within(page.screenshot({ path: join(outDir, `FAIL-${slug}.png`) }), 10000, 'the failure screenshot').catch(() => undefined)
      const text = await within(page.evaluate(() => document.body?.innerText ?? ''), 5000, 'the page text').catch(() => '(no answer)')
      console.log(`     page at ${page.url().replace(/#key=.*/, '')}: ${String(text).replace(/\s+/g, ' ').slice(0, 400)}`)
    }
  } finally {
    if (context) await within(context.close(), 15000, 'closing the context').catch((e) => console.log(`     ${e.message}`))
  }
  return false
}

// A case that fails is run once more in a fresh context (against a freshly started program, for the native
// cases): a loaded machine can starve one run of a case, and the log keeps the first failure as "flaky" so that
// it is seen. Only a second failure counts.
async function runCase(c, url, extra, restart = null) {
  if (filter && !filter.test(c.name)) return
  if (await attempt(c, url, extra, false)) { passed++; return }
  if (restart) ({ url, extra } = await restart())
  if (await attempt(c, url, extra, true)) passed++
  else failed++
}

for (const c of cases) await runCase(c, base, {})

// The real native side, when a built program is named.
const bin = process.env.PARAVONIX_NATIVE_BIN
const why = nativeUnavailable(bin)
if (why) {
  console.log(`skip native-side checks: ${why}`)
} else {
  let native = null
  try {
    native = await within(startNative(bin, nativePolicy), 60000, 'starting the native side')
    const restart = async () => {
      native.stop()
      native = await within(startNative(bin, nativePolicy), 60000, 'starting the native side')
      return { url: native.url, extra: { native } }
    }
    for (const c of [...nativeCases, ...textCompareCases, ...mergePatchCases]) await runCase(c, native.url, { native }, restart)
  } catch (e) {
    failed++
    console.log(`FAIL native side could not be started: ${e}`)
  } finally {
    native?.stop()
  }
}
await within(browser.close(), 15000, 'closing the browser').catch((e) => console.log(`note: ${e.message}`))
server.close()
console.log(`e2e took ${((Date.now() - started) / 1000).toFixed(0)} s`)
console.log(`${passed} passed, ${failed} failed`)
process.exit(failed ? 1 : 0)
