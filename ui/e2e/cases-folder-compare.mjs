// Folder compare against the real native side: counts checked against diff -rq, every file action checked on
// disk (cmp, trash-list, stat), the quick preview, the duplicate finder against fdupes, and the real window.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import {
  appendFileSync, chmodSync, cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, utimesSync, writeFileSync,
} from 'node:fs'
import { tmpdir } from 'node:os'
import { join, dirname } from 'node:path'
import { fileURLToPath } from 'node:url'
import { nativeCases } from './cases-native.mjs'
import { openWindow, programForNobody, shootWindow, startXvfb } from './native.mjs'
import { spawn } from 'node:child_process'

const here = dirname(fileURLToPath(import.meta.url))
const outDir = join(here, 'out')
const repo = join(here, '..', '..')
const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
const invoke = (page, name, args = {}) => page.evaluate(([n, a]) => window.__PARAVONIX_INTERNALS__.invoke(n, a), [name, args])
const run = (cmd, args, opts = {}) => {
  try {
    return execFileSync(cmd, args, { timeout: 20000, stdio: ['ignore', 'pipe', 'pipe'], ...opts }).toString()
  } catch (e) {
    if (e.stdout && e.status === 1) return e.stdout.toString()
    throw e
  }
}

function filesUnder(p) {
  if (!statSync(p).isDirectory()) return 1
  return readdirSync(p).reduce((n, name) => n + filesUnder(join(p, name)), 0)
}

// diff -rq's view of two trees: "differ" lines, and files under "Only in" lines per side.
function diffRq(L, R) {
  let differ = 0
  let left = 0
  let right = 0
  for (const line of run('diff', ['-rq', L, R]).split('\n')) {
    if (/^Files .* differ$/.test(line)) differ++
    const m = /^Only in (.*): (.*)$/.exec(line)
    if (m) {
      const n = filesUnder(join(m[1], m[2]))
      if (m[1] === L || m[1].startsWith(L + '/')) left += n
      else right += n
    }
  }
  return { differ, left, right }
}

// A copy of a real folder of this repository with changes on both sides.
function trees() {
  const dir = mkdtempSync(join(tmpdir(), 'pv-fc-e2e-'))
  const L = join(dir, 'L')
  const R = join(dir, 'R')
  cpSync(join(repo, 'paravonix-diff'), L, { recursive: true })
  mkdirSync(join(L, 'src', 'text', 'deep', 'deeper'), { recursive: true })
  writeFileSync(join(L, 'src', 'text', 'deep', 'deeper', 'needle-file.txt'), 'same on both sides\n')
  cpSync(L, R, { recursive: true, preserveTimestamps: true })
  appendFileSync(join(R, 'src', 'text', 'text_diff.cpp'), '\n// changed on the right\n')
  writeFileSync(join(R, 'include', 'paravonix', 'diff', 'patch.hpp'), '#pragma once\n// rewritten\n')
  writeFileSync(join(L, 'only-left-top.txt'), 'left only\n')
  mkdirSync(join(L, 'src', 'extra'))
  writeFileSync(join(L, 'src', 'extra', 'a.txt'), 'a\n')
  writeFileSync(join(L, 'src', 'extra', 'b.txt'), 'b\n')
  rmSync(join(R, 'src', 'merge'), { recursive: true })
  writeFileSync(join(R, 'new-right.md'), '# right only\n')
  // An older right copy of a changed file: its time can be synced from the left.
  const old = new Date('2020-01-02T03:04:05Z')
  utimesSync(join(R, 'include', 'paravonix', 'diff', 'patch.hpp'), old, old)
  return { dir, L, R }
}

async function openFolderTab(page, L, R) {
  await page.click('.pv-topbar-mid [data-kind="folderCompare"]')
  const view = page.locator('.pv-view:visible [data-test="fc-view"]')
  await view.waitFor()
  await view.locator('[data-test="fc-left"]').fill(L)
  await view.locator('[data-test="fc-right"]').fill(R)
  await view.locator('[data-test="fc-compare"]').click()
  await view.locator('[data-test="fc-banner"]').waitFor()
  return view
}

const rowsOf = (view) => view.locator('[data-test="fc-row"]').evaluateAll((els) => els.map((e) => e.dataset.rel))
const leafRowsOf = (view) => view.locator('[data-test="fc-row"][data-dir="0"]').evaluateAll((els) => els.map((e) => [e.dataset.rel, e.dataset.status]))
const selectedOf = (view) => view.locator('[data-test="fc-row"].selected').evaluateAll((els) => els.map((e) => e.dataset.rel))
const pillCount = async (view, name) => Number((await view.locator(`[data-test="fc-pill-${name}"] b`).textContent()).trim())
const row = (view, rel) => view.locator(`[data-test="fc-row"][data-rel="${rel}"]`)
const waitStatus = (page, rel, status) => page.waitForFunction(([r, s]) => document.querySelector(`.pv-view:not([style*="none"]) [data-test="fc-row"][data-rel="${r}"]`)?.dataset.status === s, [rel, status])
const waitGone = (page, rel) => page.waitForFunction((r) => !document.querySelector(`.pv-view:not([style*="none"]) [data-test="fc-row"][data-rel="${r}"]`), rel)

async function menuItem(page, view, rel, label) {
  // A scroll closes the menu, so the row is brought into view before the click.
  await row(view, rel).scrollIntoViewIfNeeded()
  await page.waitForTimeout(100)
  await row(view, rel).click({ button: 'right', position: { x: 40, y: 14 } })
  const item = page.locator('[data-test="fc-menu"] .fc-menu-item', { hasText: label }).first()
  try {
    await item.click({ timeout: 5000 })
  } catch (e) {
    await page.screenshot({ path: join(outDir, 'folder-compare-menu-failure.png') })
    throw e
  }
}
async function answerDialog(page, text) {
  const dlg = page.locator('.pv-app-dialog')
  await dlg.waitFor()
  if (text !== undefined) await dlg.locator('.pv-dialog-input').fill(text)
  const message = await dlg.locator('.pv-dialog-message').textContent()
  await dlg.locator('[data-act="confirm"]').click()
  return message
}

function trashList(native) {
  return run('trash-list', [], { env: { PATH: process.env.PATH, HOME: native.home, XDG_DATA_HOME: join(native.home, 'data') } })
}

// The next differing entries in the native order, to follow F7 with.
async function differing(page, L, R) {
  const res = await invoke(page, 'compare_folders_cmd', { leftRoot: L, rightRoot: R, options: { excludeMasks: ['.git', '.DS_Store', 'Thumbs.db'] } })
  const pure = (e) => e.isDir && (!e.left || e.left.isDir) && (!e.right || e.right.isDir)
  return res.entries.filter((e) => !pure(e) && e.status !== 'same').map((e) => e.relPath)
}


nativeCases.push(
  {
    name: 'native folder compare: pills equal diff -rq; filters, search in a collapsed folder, sort cycle, F7 wrap, Ctrl+F',
    async run({ page, shot }) {
      const t = trees()
      try {
        const peer = diffRq(t.L, t.R)
        assert.deepEqual(peer, { differ: 2, left: 4, right: 1 })
        const view = await openFolderTab(page, t.L, t.R)
        assert.equal(await pillCount(view, 'content'), peer.differ)
        assert.equal(await pillCount(view, 'leftOrphan'), peer.left)
        assert.equal(await pillCount(view, 'rightOrphan'), peer.right)
        assert.equal(await view.locator('[data-test="fc-banner-text"]').textContent(),
          `${peer.differ} file(s) have content differences (+ ${peer.left + peer.right} orphan item(s)) · Click row for quick preview, double-click or click Compare for full view`)
        await page.waitForFunction(() => /^Compared \(\d+ms\) · \d+ files · 2 content diff · 4 left-only · 1 right-only$/.test(document.querySelector('[data-test="status-text"]')?.textContent ?? ''))
        await shot('folder-compare-light')

        // Left Only shows the left-only files, each under its folders.
        await view.locator('[data-test="fc-filter-leftOrphan"]').click()
        const leaves = await leafRowsOf(view)
        assert.equal(leaves.length, peer.left)
        assert.ok(leaves.every(([, s]) => s === 'leftOrphan'))
        assert.ok((await rowsOf(view)).includes('src/extra'))
        await view.locator('[data-test="fc-filter-all"]').click()

        // A search finds a file deep inside collapsed folders, with every ancestor.
        await view.locator('[data-test="fc-collapse-all"]').click()
        const collapsedRows = await rowsOf(view)
        assert.ok(!collapsedRows.some((r) => r.includes('/')), collapsedRows.join())
        await view.locator('[data-test="fc-search"]').fill('NEEDLE')
        await page.waitForFunction(() => document.querySelectorAll('.pv-view:not([style*="none"]) [data-test="fc-row"]').length === 5)
        assert.deepEqual(await rowsOf(view), ['src', 'src/text', 'src/text/deep', 'src/text/deep/deeper', 'src/text/deep/deeper/needle-file.txt'])
        await view.locator('[data-test="fc-search"]').press('Escape')
        await view.locator('[data-test="fc-expand-all"]').click()

        // The native side's entry details read in the interface's language.
        const titles = await view.locator('[data-test="fc-badge"]').evaluateAll((els) => els.map((e) => e.getAttribute('title') ?? ''))
        assert.ok(titles.includes('Binary content differs'), titles.join())
        assert.ok(titles.every((x) => !/[\u4e00-\u9fff]/.test(x)), titles.join())

        // Sorting by left size: ascending, descending, then the result order again.
        const original = await rowsOf(view)
        const head = view.locator('[data-test="fc-sort-leftSize"]')
        await head.click()
        assert.match(await head.textContent(), /▲/)
        await head.click()
        assert.match(await head.textContent(), /▼/)
        const desc = await rowsOf(view)
        assert.notDeepEqual(desc, original)
        await head.click()
        assert.doesNotMatch(await head.textContent(), /[▲▼]/)
        assert.deepEqual(await rowsOf(view), original)

        // F7 walks the differing files in order and wraps to the first; Shift+F7 goes back.
        const diffs = await differing(page, t.L, t.R)
        await view.locator('[data-test="fc-qs-clear"]').click().catch(() => {})
        await row(view, 'CMakeLists.txt').click()
        await page.keyboard.press('Escape')
        const seen = []
        const anchorBefore = await selectedOf(view)
        for (let i = 0; i <= diffs.length; i++) {
          await page.keyboard.press('F7')
          await page.waitForFunction((prev) => {
            const s = [...document.querySelectorAll('.pv-view:not([style*="none"]) [data-test="fc-row"].selected')].map((e) => e.dataset.rel)
            return s.length === 1 && s[0] !== prev
          }, seen.at(-1) ?? anchorBefore[0])
          seen.push((await selectedOf(view))[0])
        }
        assert.deepEqual(seen.slice(0, diffs.length), diffs)
        assert.equal(seen.at(-1), diffs[0])
        await page.keyboard.press('Shift+F7')
        await page.waitForFunction((want) => document.querySelector('.pv-view:not([style*="none"]) [data-test="fc-row"].selected')?.dataset.rel === want, diffs.at(-1))

        // Ctrl+F takes the search box.
        await row(view, 'CMakeLists.txt').click()
        await page.keyboard.press('Control+f')
        assert.equal(await page.evaluate(() => document.activeElement?.dataset.test), 'fc-search')

        await page.evaluate(() => { document.documentElement.dataset.theme = 'dark' })
        await row(view, diffs[0]).click()
        await view.locator('[data-test="fc-preview-row"]').first().waitFor()
        await shot('folder-compare-dark')
      } finally {
        rmSync(t.dir, { recursive: true, force: true })
      }
    },
  },
  {
    name: 'native folder compare: copy (cmp), delete to Trash (trash-list), touch (stat), rename and new folder, each re-compared',
    async run({ page, native }) {
      const t = trees()
      try {
        const view = await openFolderTab(page, t.L, t.R)

        await row(view, 'only-left-top.txt').click()
        await view.locator('[data-test="fc-copy-lr"]').click()
        await waitStatus(page, 'only-left-top.txt', 'same')
        run('cmp', [join(t.L, 'only-left-top.txt'), join(t.R, 'only-left-top.txt')])

        await menuItem(page, view, 'new-right.md', 'Delete Right')
        const msg = await answerDialog(page)
        assert.match(msg, /Move 1 selected right item\(s\) to the Recycle Bin \/ Trash\?/)
        assert.match(msg, new RegExp(join(t.R, 'new-right.md').replace(/[.*+?^${}()|[\]\\]/g, '\\$&')))
        await waitGone(page, 'new-right.md')
        assert.equal(existsSync(join(t.R, 'new-right.md')), false)
        assert.match(trashList(native), new RegExp(`${join(t.R, 'new-right.md').replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`, 'm'))

        const rel = 'include/paravonix/diff/patch.hpp'
        await menuItem(page, view, rel, 'Sync Timestamp (L → R)')
        await waitStatus(page, rel, 'diff')
        assert.equal(Math.floor(statSync(join(t.R, rel)).mtimeMs), Math.floor(statSync(join(t.L, rel)).mtimeMs))
        assert.equal(run('stat', ['-c', '%Y', join(t.R, rel)]), run('stat', ['-c', '%Y', join(t.L, rel)]))

        await menuItem(page, view, 'src/extra/a.txt', 'Rename (Left)')
        await answerDialog(page, 'renamed-a.txt')
        await row(view, 'src/extra/renamed-a.txt').waitFor()
        assert.equal(existsSync(join(t.L, 'src', 'extra', 'renamed-a.txt')), true)
        await page.waitForFunction(() => /Renamed to: renamed-a\.txt/.test(document.body.textContent))

        await menuItem(page, view, 'CMakeLists.txt', 'New Folder (Right)')
        await answerDialog(page, 'made-by-test')
        await waitStatus(page, 'made-by-test', 'rightOrphan')
        assert.equal(statSync(join(t.R, 'made-by-test')).isDirectory(), true)

        // A name with a separator is refused before any command.
        await menuItem(page, view, 'CMakeLists.txt', 'New Folder (Left)')
        await answerDialog(page, '../escape')
        await page.waitForFunction(() => /Invalid folder name/.test(document.body.textContent))
        assert.equal(existsSync(join(t.dir, 'escape')), false)
      } finally {
        rmSync(t.dir, { recursive: true, force: true })
      }
    },
  },
  {
    name: 'native folder compare: Copy List of 501 entries reads back 500 rows; the CSV export has a BOM and parses',
    async run({ page }) {
      const dir = mkdtempSync(join(tmpdir(), 'pv-fc-list-'))
      try {
        const L = join(dir, 'L')
        const R = join(dir, 'R')
        mkdirSync(L)
        mkdirSync(R)
        for (let i = 0; i < 501; i++) writeFileSync(join(L, `f${String(i).padStart(3, '0')}.txt`), `${i}\n`)
        const csvPath = join(dir, 'out.csv')
        await page.route('**/__paravonix/invoke/save_file_dialog_cmd', (route) =>
          route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ ok: true, value: csvPath }) }))
        const view = await openFolderTab(page, L, R)
        await view.locator('[data-test="fc-copy-list"]').click()
        await page.waitForFunction(() => /Copied Markdown diff summary \(501 items\) to clipboard/.test(document.body.textContent))
        const text = await invoke(page, 'read_clipboard_text_cmd')
        const lines = text.split('\n')
        assert.equal(lines[0], '# Paravonix Folder Compare Summary')
        assert.equal(lines.filter((l) => /^\| .* \| `f\d+\.txt` \|/.test(l)).length, 500)
        assert.equal(lines.at(-1), '… and 1 more item(s)')

        await view.locator('[data-test="fc-export-csv"]').click()
        await page.waitForFunction(() => /CSV report exported: /.test(document.body.textContent))
        const bytes = readFileSync(csvPath)
        assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf])
        const parsed = JSON.parse(run('/usr/bin/python3', ['-c',
          'import csv,json,sys; rows=list(csv.reader(open(sys.argv[1],encoding="utf-8-sig",newline=""))); print(json.dumps([len(rows), len(set(map(len, rows)))]))', csvPath]))
        assert.ok(parsed[0] >= 502, String(parsed))
        assert.equal(parsed[1], 1)
      } finally {
        rmSync(dir, { recursive: true, force: true })
      }
    },
  },
  {
    name: 'native folder compare: quick preview rows 1–3 and 498–502; a 600 KiB text is not read; a LibreOffice PDF previews its text',
    async run({ page }) {
      const dir = mkdtempSync(join(tmpdir(), 'pv-fc-preview-'))
      try {
        const L = join(dir, 'L')
        const R = join(dir, 'R')
        mkdirSync(L)
        mkdirSync(R)
        const lines = Array.from({ length: 1000 }, (_, i) => `line ${i + 1}`)
        writeFileSync(join(L, 'thousand.txt'), lines.join('\n') + '\n')
        writeFileSync(join(R, 'thousand.txt'), lines.map((l, i) => (i === 0 || i === 499 ? l + ' changed' : l)).join('\n') + '\n')
        writeFileSync(join(L, 'large.txt'), 'a'.repeat(600 * 1024))
        writeFileSync(join(R, 'large.txt'), 'b'.repeat(600 * 1024))
        let pdf = false
        try {
          const lo = join(dir, 'lo')
          for (const [side, body] of [[L, 'alpha row\nbeta row\n'], [R, 'alpha row\ngamma row\n']]) {
            writeFileSync(join(dir, 'doc.csv'), body)
            execFileSync('soffice', ['--headless', `-env:UserInstallation=file://${lo}`, '--convert-to', 'pdf', '--outdir', side, join(dir, 'doc.csv')],
              { timeout: 60000, stdio: ['ignore', 'ignore', 'ignore'], env: { ...process.env, HOME: dir } })
          }
          pdf = existsSync(join(L, 'doc.pdf')) && existsSync(join(R, 'doc.pdf'))
        } catch { /* no LibreOffice here: that part is skipped */ }
        if (!pdf) console.log('     skip PDF part: LibreOffice could not make the PDFs')

        await page.evaluate(() => {
          const real = window.__PARAVONIX_INTERNALS__
          window.__reads = []
          window.__PARAVONIX_INTERNALS__ = Object.freeze({
            ...real,
            invoke(cmd, args, key) {
              if (cmd === 'read_text_file_cmd') window.__reads.push(args.path)
              return real.invoke(cmd, args, key)
            },
          })
        })
        const view = await openFolderTab(page, L, R)
        await row(view, 'thousand.txt').click()
        await page.waitForFunction(() => document.querySelectorAll('.pv-view:not([style*="none"]) [data-test="fc-preview-row"]').length === 8)
        const nums = await view.locator('[data-test="fc-preview-row"] .fc-phalf:first-child .fc-pno').allTextContents()
        assert.deepEqual(nums.map(Number), [1, 2, 3, 498, 499, 500, 501, 502])
        assert.equal(await view.locator('[data-test="fc-preview-summary"]').textContent(), '2 hunk(s) · 2 changed · 0 left-only · 0 right-only')

        await row(view, 'large.txt').click()
        await page.waitForFunction(() => /Large file \(L 600\.0 KB \/ R 600\.0 KB\)/.test(document.querySelector('.pv-view:not([style*="none"]) [data-test="fc-preview-summary"]')?.textContent ?? ''))
        assert.ok(!(await page.evaluate(() => window.__reads)).some((p) => p.endsWith('large.txt')))

        if (pdf) {
          await row(view, 'doc.pdf').click()
          await page.waitForFunction(() => /hunk\(s\)/.test(document.querySelector('.pv-view:not([style*="none"]) [data-test="fc-preview-summary"]')?.textContent ?? ''))
          const texts = (await view.locator('[data-test="fc-preview-row"]').allTextContents()).join('\n')
          assert.match(texts, /beta row/)
          assert.match(texts, /gamma row/)
        }
      } finally {
        rmSync(dir, { recursive: true, force: true })
      }
    },
  },
  {
    name: 'native duplicate finder: groups equal fdupes -r; deleting one of two copies drops the group into the Trash',
    async run({ page, native }) {
      const dir = mkdtempSync(join(tmpdir(), 'pv-dup-e2e-'))
      try {
        for (const d of ['a', 'b', 'c', 'd']) mkdirSync(join(dir, d))
        writeFileSync(join(dir, 'a', 'x.bin'), Buffer.alloc(3000, 7))
        writeFileSync(join(dir, 'b', 'x-copy.bin'), Buffer.alloc(3000, 7))
        for (const p of ['c/1.txt', 'c/2.txt', 'd/3.txt']) writeFileSync(join(dir, p), 'three copies\n')
        writeFileSync(join(dir, 'd', 'unique.txt'), 'only one\n')
        writeFileSync(join(dir, 'd', 'same-size.txt'), 'three cop1es\n')
        const peer = run('fdupes', ['-r', dir]).trim().split(/\n\s*\n/).map((g) => g.split('\n').filter(Boolean).sort()).sort((x, y) => x[0].localeCompare(y[0]))

        await page.locator('.pv-topbar-mid button[title="Duplicate File Finder"]').first().click()
        const dlg = page.locator('[data-test="dup-dialog"]')
        await dlg.locator('[data-test="dup-root"]').fill(dir)
        await dlg.locator('[data-test="dup-scan"]').click()
        await dlg.locator('[data-test="dup-summary"]').waitFor()
        const ours = await dlg.locator('[data-test="dup-group"]').evaluateAll((gs) => gs.map((g) => [...g.querySelectorAll('[data-test="dup-path"]')].map((p) => p.dataset.path).sort()))
        assert.deepEqual(ours.sort((x, y) => x[0].localeCompare(y[0])), peer)
        assert.match(await dlg.locator('[data-test="dup-summary"]').textContent(), /: 2.*: 3\.0 KB/)
        // Each group's labels stand apart, as they read.
        const heads = (await dlg.locator('[data-test="dup-head"]').allTextContents()).map((h) => h.replace(/\s+/g, ' ').trim())
        assert.ok(heads.some((h) => /^3 copies · 13 B \/ each · Wasted 26 B · SHA256: [0-9a-f]{12}/.test(h)), heads.join(' | '))

        const victim = join(dir, 'b', 'x-copy.bin')
        await dlg.locator(`[data-test="dup-path"][data-path="${victim}"] [data-test="dup-delete"]`).click()
        await answerDialog(page)
        await page.waitForFunction(() => document.querySelectorAll('[data-test="dup-group"]').length === 1)
        assert.equal(existsSync(victim), false)
        assert.match(trashList(native), new RegExp(`${victim.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`, 'm'))
      } finally {
        rmSync(dir, { recursive: true, force: true })
      }
    },
  },
  {
    name: 'native folder compare: the real window opened with two folders, light and dark, under Xvfb',
    limitMs: 240000,
    async run() {
      const t = trees()
      const bin = process.env.PARAVONIX_NATIVE_BIN
      try {
        for (const theme of ['light', 'dark']) {
          const home = mkdtempSync(join(tmpdir(), 'pv-fc-window-'))
          if (theme === 'dark') {
            mkdirSync(join(home, 'data', 'paravonix'), { recursive: true })
            writeFileSync(join(home, 'data', 'paravonix', 'sessions.json'), JSON.stringify({ preferences: { theme: 'dark', desktopPrivacyAck: true } }))
          }
          let win = null
          try {
            win = await openWindow(bin, [t.L, t.R], home)
            const display = win.display
            const path = join(outDir, `folder-compare-window-${theme}.png`)
            let ok = false
            // The tree has painted once the shot holds many colours; a window start on a busy machine can take
            // most of a minute.
            for (let i = 0; i < 150 && !ok; i++) {
              await sleep(500)
              ok = shootWindow(display, path) > 300 && statSync(path).size > 40000
            }
            if (ok) { await sleep(1500); shootWindow(display, path) }
            assert.ok(ok, `the real window did not show the folder compare (${theme})`)
          } finally {
            win?.stop()
            rmSync(home, { recursive: true, force: true })
          }
        }
      } finally {
        rmSync(t.dir, { recursive: true, force: true })
      }
    },
  },
  {
    // The bridge runs as root, which reads every folder: a corrupt archive, a FIFO and a missing path stand in for
    // a root that cannot be read; each really fails on the native side.
    name: 'native folder compare: a failed compare leaves its error on screen and in the status line, nothing busy',
    limitMs: 120000,
    async run({ page, shot }) {
      const dir = mkdtempSync(join(tmpdir(), 'pv-fc-fail-'))
      try {
        mkdirSync(join(dir, 'ok'))
        writeFileSync(join(dir, 'ok', 'a.txt'), 'a\n')
        writeFileSync(join(dir, 'bad.zip'), 'PK\u0003\u0004 not an archive at all')
        execFileSync('mkfifo', [join(dir, 'fifo')])
        const roots = [
          [join(dir, 'bad.zip'), /Could not read the ZIP archive .*bad\.zip/],
          [join(dir, 'fifo'), /Not a folder or supported archive: .*fifo/],
          [join(dir, 'missing'), /missing/],
        ]
        await page.click('.pv-topbar-mid [data-kind="folderCompare"]')
        const view = page.locator('.pv-view:visible [data-test="fc-view"]')
        await view.waitFor()
        for (const [right, want] of roots) {
          await page.evaluate(() => document.querySelectorAll('.pv-toast').forEach((t) => t.remove()))
          await view.locator('[data-test="fc-left"]').fill(join(dir, 'ok'))
          await view.locator('[data-test="fc-right"]').fill(right)
          await view.locator('[data-test="fc-compare"]').click()
          await view.locator('[data-test="fc-error"]').waitFor()
          // Past the toast's few seconds the error is still there and nothing says it is comparing.
          await sleep(5000)
          const shown = await view.locator('[data-test="fc-error"]').textContent()
          const status = await page.textContent('[data-test="status-text"]')
          assert.match(shown, want)
          assert.equal(status, shown)
          assert.doesNotMatch(status, /Comparing|Scanning/)
          assert.equal(await view.locator('[data-test="fc-cancel"]').count(), 0)
          assert.equal(await view.locator('[data-test="fc-compare"]').isDisabled(), false)
          assert.doesNotMatch(await view.locator('[data-test="fc-empty"]').textContent(), /Comparing/)
        }
        await shot('folder-compare-failed')
        // The next good run takes the error away.
        await view.locator('[data-test="fc-right"]').fill(join(dir, 'ok'))
        await view.locator('[data-test="fc-compare"]').click()
        await view.locator('[data-test="fc-banner"]').waitFor()
        assert.equal(await view.locator('[data-test="fc-error"]').count(), 0)
      } finally {
        rmSync(dir, { recursive: true, force: true })
      }
    },
  },
  {
    // Root reads every folder, so this case starts a second program as nobody, over folders it cannot all read.
    name: 'native as nobody: an unreadable root stays on screen; unreadable sub-folders count once, as errors, in compare and sync',
    limitMs: 180000,
    async run({ page, shot }) {
      let bin = process.env.PARAVONIX_NATIVE_BIN
      const setpriv = ['/usr/bin/setpriv', '/bin/setpriv'].find((p) => existsSync(p))
      if (process.getuid?.() !== 0 || !setpriv) {
        console.log('note: not root or no setpriv: the nobody case has nothing to prove')
        return
      }
      const home = mkdtempSync(join(tmpdir(), 'pv-fc-nobody-'))
      chmodSync(home, 0o755)
      const t = join(home, 't')
      for (const side of ['L', 'R']) {
        for (let i = 0; i < 3; i++) { mkdirSync(join(t, side, 'sub'), { recursive: true }); writeFileSync(join(t, side, 'sub', `s${i}.txt`), `s${i}\n`) }
        writeFileSync(join(t, side, 'same.txt'), 'same\n')
      }
      mkdirSync(join(t, 'locked'))
      const runDir = join(home, 'run')
      mkdirSync(runDir, { mode: 0o700 })
      bin = programForNobody(bin, home)
      run('chown', ['-R', 'nobody:nogroup', home])
      chmodSync(join(t, 'locked'), 0)
      chmodSync(join(t, 'R', 'sub'), 0)
      const xvfb = await startXvfb()
      const env = {
        PATH: process.env.PATH, HOME: home, DISPLAY: `:${xvfb.display}`, XDG_DATA_HOME: join(home, 'data'), XDG_CONFIG_HOME: join(home, 'config'),
        XDG_CACHE_HOME: join(home, 'cache'), XDG_RUNTIME_DIR: runDir, PARAVONIX_TEST_BRIDGE_FILE: join(runDir, 'bridge.json'), LANG: 'C.UTF-8', NO_AT_BRIDGE: '1',
      }
      const app = spawn(setpriv, ['--reuid=65534', '--regid=65534', '--clear-groups', 'dbus-run-session', '--', bin], { env, cwd: home, stdio: 'ignore', detached: true })
      try {
        for (let i = 0; i < 600 && !existsSync(env.PARAVONIX_TEST_BRIDGE_FILE); i++) await sleep(50)
        await sleep(100)
        const { port, key } = JSON.parse(readFileSync(env.PARAVONIX_TEST_BRIDGE_FILE, 'utf8'))
        await page.goto(`http://127.0.0.1:${port}/index.html#key=${encodeURIComponent(key)}`)
        await page.waitForSelector('.pv-shell')
        const statusText = () => page.textContent('[data-test="status-text"]')

        // A root that cannot be read: its error stays after the toast has gone, and nothing is busy.
        await page.click('.pv-topbar-mid [data-kind="folderCompare"]')
        const view = page.locator('.pv-view:visible [data-test="fc-view"]')
        await view.waitFor()
        await view.locator('[data-test="fc-left"]').fill(join(t, 'L'))
        await view.locator('[data-test="fc-right"]').fill(join(t, 'locked'))
        await view.locator('[data-test="fc-compare"]').click()
        await view.locator('[data-test="fc-error"]').waitFor()
        await sleep(5000)
        const shown = await view.locator('[data-test="fc-error"]').textContent()
        assert.match(shown, /Cannot read folder: .*locked: Permission denied/)
        assert.equal(await statusText(), shown)
        assert.equal(await view.locator('[data-test="fc-cancel"]').count(), 0)
        await shot('folder-compare-unreadable-root')

        // A sub-folder that cannot be read: sub and its three files are four errors, counted once each.
        await page.evaluate(() => document.querySelectorAll('.pv-toast').forEach((x) => x.remove()))
        await view.locator('[data-test="fc-right"]').fill(join(t, 'R'))
        await view.locator('[data-test="fc-compare"]').click()
        await view.locator('[data-test="fc-banner"]').waitFor()
        const toast = await page.locator('.pv-toast').last().textContent()
        assert.match(toast, /^4 item\(s\) cannot be read and were not compared/)
        assert.doesNotMatch(toast, /folder difference/)
        assert.match(await statusText(), /· 5 files · 0 content diff · 0 left-only · 0 right-only · 4 cannot be read$/)
        assert.equal(await view.locator('[data-test="fc-error"]').count(), 0)

        // The sync preview of the same pair plans nothing and says why.
        await page.click('.pv-topbar-mid [data-kind="folderSync"]')
        const sync = page.locator('.pv-view:visible [data-test="folder-sync"]')
        await sync.waitFor()
        await sync.locator('[data-test="sync-left"]').fill(join(t, 'L'))
        await sync.locator('[data-test="sync-right"]').fill(join(t, 'R'))
        await sync.locator('[data-test="sync-preview"]').click()
        await sync.locator('[data-test="sync-table"]').waitFor()
        await page.waitForFunction(() => /^Sync preview ready/.test(document.querySelector('[data-test="status-text"]')?.textContent ?? ''))
        assert.equal(await statusText(), 'Sync preview ready: 0 planned, 4 skipped (cannot be read)')
        assert.equal((await sync.locator('[data-test="sync-now"]').textContent()).trim(), 'Sync Now (0)')
        await shot('folder-sync-unreadable-sub-folder')
      } finally {
        try { process.kill(-app.pid, 'SIGTERM') } catch { /* already gone */ }
        xvfb.stop()
        for (const p of [join(t, 'locked'), join(t, 'R', 'sub')]) chmodSync(p, 0o755)
        rmSync(home, { recursive: true, force: true })
      }
    },
  },
)
