// Opens one of the engine's harness pages in Debian's chromium through a Vite dev server.
import { execFileSync } from 'node:child_process'
import { fileURLToPath } from 'node:url'
import { dirname, join } from 'node:path'
import { createServer, type ViteDevServer } from 'vite'
import { chromium, type Browser } from 'playwright-core'

const ui = join(dirname(fileURLToPath(import.meta.url)), '..', '..')

export interface EnginePage {
  call<T>(fn: string, ...args: unknown[]): Promise<{ ok?: T; error?: string }>
  errors: string[]
  close(): Promise<void>
}

export async function openEnginePage(html: string, global: string): Promise<EnginePage> {
  const server: ViteDevServer = await createServer({
    root: ui,
    configFile: join(ui, 'vite.config.ts'),
    logLevel: 'error',
    server: { host: '127.0.0.1', port: 0, strictPort: false, hmr: false, watch: null },
    optimizeDeps: { noDiscovery: true, include: [] },
  })
  await server.listen()
  const base = server.resolvedUrls?.local[0] ?? `http://127.0.0.1:${(server.httpServer?.address() as { port: number }).port}/`
  let browser: Browser | null = null
  try {
    const exe = process.env.PARAVONIX_CHROMIUM || execFileSync('sh', ['-c', 'command -v chromium || command -v chromium-browser']).toString().trim()
    browser = await chromium.launch({ executablePath: exe, headless: true, args: process.getuid?.() === 0 ? ['--no-sandbox'] : [], timeout: 60000 })
    const page = await browser.newPage()
    const errors: string[] = []
    page.on('pageerror', (e) => errors.push(String(e)))
    await page.goto(new URL(`tests/browser/${html}`, base).href)
    await page.waitForFunction((g) => (window as unknown as Record<string, unknown>)[`${g}Ready`] === true, global, { timeout: 60000 })
    const b = browser
    return {
      errors,
      call: <T>(fn: string, ...args: unknown[]) =>
        page.evaluate(
          ({ fn, args, global }) => (window as unknown as Record<string, Record<string, (...a: unknown[]) => unknown>>)[global][fn](...args),
          { fn, args, global },
        ) as Promise<{ ok?: T; error?: string }>,
      close: async () => {
        await b.close()
        await server.close()
      },
    }
  } catch (e) {
    await browser?.close()
    await server.close()
    throw e
  }
}
