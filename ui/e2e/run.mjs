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
const browser = await chromium.launch({ executablePath: findBrowser(), headless: true, args })
const filter = process.argv[2] ? new RegExp(process.argv[2]) : null
let passed = 0
let failed = 0

async function runCase(c, url, extra) {
  if (filter && !filter.test(c.name)) return
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 }, locale: c.locale ?? 'en-US', colorScheme: c.colorScheme ?? 'light' })
  const page = await context.newPage()
  const errors = []
  page.on('pageerror', (e) => errors.push(String(e)))
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()) })
  try {
    if (c.init) await page.addInitScript(c.init, c.initArg)
    await page.goto(url)
    await page.waitForSelector('.pv-shell')
    await c.run({ page, shot: (name) => page.screenshot({ path: join(outDir, `${name}.png`) }), base: url, ...extra })
    if (errors.length) throw new Error('page errors: ' + errors.join(' | '))
    passed++
    console.log(`ok   ${c.name}`)
  } catch (e) {
    failed++
    console.log(`FAIL ${c.name}\n     ${String(e?.stack ?? e).split('\n').slice(0, 6).join('\n     ')}`)
  } finally {
    await context.close()
  }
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
    native = await startNative(bin, nativePolicy)
    for (const c of [...nativeCases, ...textCompareCases, ...mergePatchCases]) await runCase(c, native.url, { native })
  } catch (e) {
    failed++
    console.log(`FAIL native side could not be started: ${e}`)
  } finally {
    native?.stop()
  }
}
await browser.close()
server.close()
console.log(`${passed} passed, ${failed} failed`)
process.exit(failed ? 1 : 0)
