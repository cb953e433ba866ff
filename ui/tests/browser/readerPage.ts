// Opens tests/browser/readers.html in Debian's chromium through a Vite dev server, so that the readers run
// with the page's own DOMParser, DecompressionStream and TextDecoder.
import { execFileSync } from 'node:child_process'
import { fileURLToPath } from 'node:url'
import { dirname, join } from 'node:path'
import { createServer, type ViteDevServer } from 'vite'
import { chromium, type Browser, type Page } from 'playwright-core'

const ui = join(dirname(fileURLToPath(import.meta.url)), '..', '..')

function findBrowser(): string {
  if (process.env.PARAVONIX_CHROMIUM) return process.env.PARAVONIX_CHROMIUM
  for (const name of ['chromium', 'chromium-browser']) {
    try {
      return execFileSync('sh', ['-c', `command -v ${name}`]).toString().trim()
    } catch {
      /* try the next name */
    }
  }
  throw new Error('chromium not found on PATH')
}

export interface Outcome<T> {
  ok?: T
  error?: string
  ms: number
}

export interface ReaderPage {
  call<T>(fn: string, ...args: unknown[]): Promise<Outcome<T>>
  close(): Promise<void>
}

export const b64 = (b: Uint8Array | Buffer) => Buffer.from(b).toString('base64')

export async function openReaderPage(): Promise<ReaderPage> {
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
    const args = process.getuid?.() === 0 ? ['--no-sandbox'] : []
    browser = await chromium.launch({ executablePath: findBrowser(), headless: true, args, timeout: 60000 })
    const page: Page = await browser.newPage()
    await page.goto(new URL('tests/browser/readers.html', base).href)
    await page.waitForFunction(() => (window as unknown as Record<string, unknown>).__readersReady === true, null, { timeout: 60000 })
    const b = browser
    return {
      call: <T>(fn: string, ...args: unknown[]) =>
        page.evaluate(
          ({ fn, args }) => ((window as unknown as Record<string, Record<string, (...a: unknown[]) => unknown>>).__readers[fn])(...args),
          { fn, args },
        ) as Promise<Outcome<T>>,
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
