// readWorkbook in chromium against openpyxl's read-only load, on one 100,000-row x 4-column workbook that
// openpyxl writes. One run each; prints both times and the ratio. Run by bench/run.sh; never part of the tests.
import { execFileSync } from 'node:child_process'
import { mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'

import { launchChromium, root, startTestPages } from './lib.mjs'

const python = '/usr/bin/python3'

const work = mkdtempSync(join(tmpdir(), 'workbook-bench-'))
const book = join(work, 'rows.xlsx')
let server
let browser
try {
  execFileSync(python, [join(root, 'bench', 'workbook_gen.py'), book])
  const [pySecs, pyRows] = execFileSync(python, [join(root, 'bench', 'workbook_gen.py'), 'read', book]).toString().trim().split(' ')

  server = await startTestPages()
  browser = await launchChromium()
  const page = await browser.newPage()
  await page.goto(new URL('tests/browser/readers.html', server.resolvedUrls.local[0]).href)
  await page.waitForFunction(() => window.__readersReady === true, null, { timeout: 60000 })
  const r = await page.evaluate((b64) => window.__readers.workbookShape(b64), readFileSync(book).toString('base64'))
  if (r.error) throw new Error(r.error)
  const pageSecs = r.ms / 1000
  console.log(`workbook ${pyRows} rows x 4 columns (${(readFileSync(book).length / 1e6).toFixed(1)} MB xlsx)`)
  console.log(`  readWorkbook in chromium: ${pageSecs.toFixed(3)} s (${r.ok.rows} rows x ${r.ok.columns} columns)`)
  console.log(`  openpyxl read-only load, every row: ${Number(pySecs).toFixed(3)} s`)
  console.log(`  ratio openpyxl/page: ${(Number(pySecs) / pageSecs).toFixed(2)}x (target: at least 3x)`)
} finally {
  await browser?.close()
  await server?.close()
  rmSync(work, { recursive: true, force: true })
}
