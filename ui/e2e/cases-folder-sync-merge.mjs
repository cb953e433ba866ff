// Folder sync and three-way folder merge tabs against the real native side, checked against rsync, trash-cli
// and git merge-file on the same trees.
import assert from 'node:assert/strict'
import { execFileSync, spawnSync } from 'node:child_process'
import { chmodSync, cpSync, existsSync, mkdirSync, readFileSync, readdirSync, rmSync, utimesSync, writeFileSync } from 'node:fs'
import { dirname, join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { nativeCases, nativePolicy } from './cases-native.mjs'
import { nobodyUnavailable, startNative } from './native.mjs'

const here = dirname(fileURLToPath(import.meta.url))
const quiet = { timeout: 10000, stdio: ['ignore', 'pipe', 'pipe'] }
const gitEnv = { ...process.env, GIT_TERMINAL_PROMPT: '0', GIT_EDITOR: 'true' }

function write(path, text) {
  mkdirSync(dirname(path), { recursive: true })
  writeFileSync(path, text)
}

async function english(page) {
  if (await page.evaluate(() => document.documentElement.lang !== 'en')) {
    await page.click('[data-test="lang-btn"]')
    await page.click('[data-test="lang-menu"] [data-locale="en-US"]')
    await page.waitForFunction(() => document.documentElement.lang === 'en')
  }
}

// Answers the native folder picker with the given path.
async function answerPicker(page, path) {
  await page.unroute('**/__paravonix/invoke/pick_folder_cmd').catch(() => {})
  await page.route('**/__paravonix/invoke/pick_folder_cmd', (route) =>
    route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ ok: true, value: path }) }))
}

// A copy of a real tree (this interface's sources) with edits on both sides, kept under the program's home so
// that deletions go to the same trash that trash-list reads.
function syncTrees(home) {
  const dir = join(home, 'sync')
  const left = join(dir, 'left')
  const right = join(dir, 'right')
  cpSync(resolve(here, '../src'), left, { recursive: true, preserveTimestamps: true })
  cpSync(left, right, { recursive: true, preserveTimestamps: true })
  const old = new Date(Date.now() - 3600_000)
  for (const f of ['core/api.ts', 'core/tabs.ts', 'App.vue']) {
    write(join(left, f), readFileSync(join(left, f), 'utf8') + '\n// edited on the left\n')
  }
  write(join(left, 'added/new1.txt'), 'new one\n')
  write(join(left, 'added/new2.txt'), 'new two\n')
  rmSync(join(right, 'core/dialogs.ts'))
  write(join(right, 'extra/x.txt'), 'x\n')
  write(join(right, 'extra/y.txt'), 'y\n')
  write(join(right, 'stray.txt'), 'keep me\n')
  for (const f of ['extra/x.txt', 'extra/y.txt', 'stray.txt']) utimesSync(join(right, f), old, old)
  return { dir, left, right }
}

function rsyncCounts(left, right) {
  const out = execFileSync('rsync', ['-a', '--delete', '--dry-run', '--itemize-changes', left + '/', right + '/'], quiet).toString()
  const lines = out.split('\n')
  return { copies: lines.filter((l) => l.startsWith('>f')).length, deletes: lines.filter((l) => l.startsWith('*deleting')).length }
}

const toastTexts = (page) => page.locator('.pv-toast').allTextContents()
const syncView = (page) => page.locator('.pv-view:visible [data-test="folder-sync"]')
const mergeView = (page) => page.locator('.pv-view:visible [data-test="folder-merge"]')

nativeCases.push(
  {
    name: 'native: folder sync mirror equals rsync, keeps an unticked deletion over a re-plan, trashes the rest',
    async run({ page, shot, native }) {
      const { dir, left, right } = syncTrees(native.home)
      const peer = rsyncCounts(left, right)
      assert.deepEqual(peer, { copies: 6, deletes: 4 })
      const expected = join(dir, 'expected')
      cpSync(right, expected, { recursive: true, preserveTimestamps: true })
      execFileSync('rsync', ['-a', '--delete', left + '/', expected + '/'], quiet)
      cpSync(join(right, 'stray.txt'), join(expected, 'stray.txt'), { preserveTimestamps: true })

      await english(page)
      await page.click('.pv-card-kind[data-kind="folderSync"]')
      const view = syncView(page)
      await view.waitFor()
      await answerPicker(page, left)
      await view.locator('[data-test="sync-browse-left"]').click()
      await view.locator('[data-test="sync-right"]').fill(right)
      await view.locator('[data-test="sync-preset"]').selectOption('mirrorLeftToRight')
      await view.locator('[data-test="sync-summary"]').waitFor()
      const rows = view.locator('[data-test="sync-row"]')
      await page.waitForFunction(() => document.querySelectorAll('.pv-view:not([style*="none"]) [data-test="sync-row"]').length === 10)
      assert.equal(await rows.and(page.locator('[data-action="copyLeftToRight"]')).count(), peer.copies)
      assert.equal(await rows.and(page.locator('[data-action="deleteRight"]')).count(), peer.deletes)
      const summary = await view.locator('[data-test="sync-summary"]').textContent()
      assert.match(summary, /L → R Copy 6/)
      assert.match(summary, /R → L Copy 0/)
      assert.match(summary, /Delete R 4/)
      assert.match(summary, /Delete: Trash/)
      assert.match(await page.textContent('[data-test="status-text"]'), /Sync preview ready: 10 planned action\(s\)/)

      await view.locator('[data-test="sync-row"][data-rel="stray.txt"] [data-test="sync-tick"]').uncheck()
      assert.match(await view.locator('[data-test="sync-now"]').textContent(), /\(9\)/)
      // An outside change re-plans quietly and keeps the untick.
      await page.waitForTimeout(600)
      const t = new Date()
      utimesSync(join(left, 'added/new1.txt'), t, t)
      await page.waitForFunction(() => [...document.querySelectorAll('.pv-toast')].some((e) => e.textContent.includes('File changed on disk')))
      assert.equal(await view.locator('[data-test="sync-row"][data-rel="stray.txt"] [data-test="sync-tick"]').isChecked(), false)
      assert.match(await view.locator('[data-test="sync-now"]').textContent(), /\(9\)/)
      await shot('folder-sync-plan')

      await view.locator('[data-test="sync-now"]').click()
      const dialog = page.locator('.pv-dialog-layer')
      await dialog.waitFor()
      const msg = await dialog.textContent()
      assert.match(msg, /Confirm Folder Sync/)
      assert.match(msg, /Execute the following folder sync actions\?/)
      assert.match(msg, /• L → R: 6 {3}\| {3}R → L: 0/)
      assert.match(msg, /• Delete Left: 0 {3}\| {3}Delete Right: 3 \(Move to OS Recycle Bin \/ Trash\)/)
      await dialog.locator('[data-act="confirm"]').click()
      await page.waitForFunction(() => [...document.querySelectorAll('.pv-toast')].some((e) => /Sync done: copied 6 file\(s\)/.test(e.textContent)))
      assert.ok((await toastTexts(page)).some((x) => /deleted 3$/.test(x.trim()) || /deleted 3\b/.test(x)))
      await view.locator('[data-test="sync-last-run"]').waitFor()

      const diff = spawnSync('diff', ['-r', expected, right], quiet)
      assert.equal(diff.status, 0, diff.stdout.toString())
      assert.ok(existsSync(join(right, 'stray.txt')))
      const trash = execFileSync('trash-list', [], { ...quiet, env: { ...process.env, HOME: native.home, XDG_DATA_HOME: join(native.home, 'data') } }).toString()
      // The folder the mirror deletes whole goes to the Trash as one entry that holds its files.
      const entries = trash.split('\n').map((l) => l.trim())
      assert.ok(entries.some((l) => l.endsWith(' ' + join(right, 'extra'))), `extra not in trash as one entry:\n${trash}`)
      const trashFiles = join(native.home, 'data', 'Trash', 'files')
      const held = readdirSync(trashFiles).find((n) => n === 'extra' || n.startsWith('extra.'))
      for (const f of ['x.txt', 'y.txt']) assert.ok(held && existsSync(join(trashFiles, held, f)), `${f} not in the trashed folder`)
      assert.ok(!trash.includes(join(right, 'stray.txt')))
      // The re-plan after the run lists the kept file alone, still unticked.
      await page.waitForFunction(() => document.querySelectorAll('.pv-view:not([style*="none"]) [data-test="sync-row"]').length === 1)
      assert.equal(await view.locator('[data-test="sync-row"][data-rel="stray.txt"] [data-test="sync-tick"]').isChecked(), false)
    },
  },
  {
    name: 'native: folder merge writes git merge-file text, cascades a folder delete, lists conflicts, merges in place',
    async run({ page, shot, native }) {
      const dir = join(native.home, 'merge')
      const base = join(dir, 'base')
      const left = join(dir, 'left')
      const right = join(dir, 'right')
      const out = join(dir, 'out')
      const lines = (n, f = (i) => `line ${i}`) => Array.from({ length: n }, (_, i) => f(i + 1))
      const tenth = (sep, l1, l10) => lines(10, (i) => (i === 1 ? l1 : i === 10 ? l10 : `line ${i}`)).join(sep) + sep
      for (const [root, a1, a10, c3] of [[base, 'line 1', 'line 10', 'three'], [left, 'left 1', 'line 10', 'LEFT'], [right, 'line 1', 'right 10', 'RIGHT']]) {
        write(join(root, 'a.txt'), tenth('\n', a1, a10))
        write(join(root, 'crlf.txt'), tenth('\r\n', a1, a10))
        write(join(root, 'c.txt'), ['one', 'two', c3, 'four', 'five'].join('\n') + '\n')
        write(join(root, 'same.txt'), 'same\n')
        write(join(root, 'dir/one.txt'), 'one\n')
        write(join(root, 'dir/sub/two.txt'), 'two\n')
      }
      write(join(right, 'r-only.txt'), 'from right\n')
      mkdirSync(out, { recursive: true })

      // The peer's verdict for each file both sides changed.
      const verdict = (f) => spawnSync('git', ['merge-file', '-p', join(left, f), join(base, f), join(right, f)], { ...quiet, env: gitEnv })
      const clean = ['a.txt', 'crlf.txt', 'c.txt'].filter((f) => verdict(f).status === 0)
      assert.deepEqual(clean, ['a.txt', 'crlf.txt'])
      const merged = Object.fromEntries(clean.map((f) => [f, verdict(f).stdout.toString('latin1')]))

      await english(page)
      await page.click('.pv-card-kind[data-kind="folderMerge"]')
      const view = mergeView(page)
      await view.waitFor()
      await view.locator('[data-test="merge-left"]').fill(left)
      await view.locator('[data-test="merge-base"]').fill(base)
      await view.locator('[data-test="merge-right"]').fill(right)
      await view.locator('[data-test="merge-compare"]').click()
      await view.locator('[data-test="merge-stats"]').waitFor()
      const plan = await page.evaluate(([l, b, r]) => window.__PARAVONIX_INTERNALS__.invoke('compare_folders_three_way_cmd', { leftRoot: l, baseRoot: b, rightRoot: r, options: null }), [left, base, right])
      assert.equal(plan.stats.conflicts, 3)
      assert.equal(plan.stats.autoMergeableConflicts, clean.length)
      assert.equal(plan.stats.totalFiles, 7)
      await page.waitForFunction(() => /3-way compare done \(\d+ms\) · 7 files · 3 conflicts \(2 auto-mergeable\)/.test(document.querySelector('[data-test="status-text"]')?.textContent ?? ''))
      const stats = await view.locator('[data-test="merge-stats"]').textContent()
      assert.match(stats, /Files: 7/)
      assert.match(stats, /Conflicts: 3 \(auto 2\)/)
      assert.match(stats, /Added R: 1/)
      assert.match(await view.locator('[data-test="merge-unresolved"]').textContent(), /1 unresolved/)

      await view.locator('[data-test="merge-row"][data-rel="dir"] [data-test="merge-action"]').click()
      const choices = view.locator('[data-test="action-menu"] [role="option"]')
      assert.deepEqual(await choices.evaluateAll((els) => els.map((e) => e.dataset.value)), ['takeLeft', 'takeRight', 'takeBase', 'delete', 'unresolved', 'skip'])
      await view.locator('[data-test="action-menu"] [data-value="delete"]').click()
      for (const rel of ['dir', 'dir/one.txt', 'dir/sub', 'dir/sub/two.txt']) {
        assert.equal(await view.locator(`[data-test="merge-row"][data-rel="${rel}"]`).getAttribute('data-action'), 'delete', rel)
      }
      assert.match(await view.locator('[data-test="merge-overrides"]').textContent(), /4 override\(s\)/)
      await shot('folder-merge-plan')

      // An output folder that is not there yet has nothing to delete.
      await view.locator('[data-test="merge-output"]').fill(join(out, 'not-yet'))
      await view.locator('[data-test="merge-run"]').click()
      await view.locator('[data-test="merge-dialog"]').waitFor()
      assert.match(await view.locator('[data-test="merge-dialog"] [data-test="merge-counts"]').textContent(), /Delete \(files \/ folders\)0 \/ 0/)
      await view.locator('[data-test="merge-dialog"] [data-test="merge-cancel"]').click()
      await answerPicker(page, out)
      await view.locator('[data-test="merge-browse-output"]').click()
      await page.waitForFunction((o) => document.querySelector('.pv-view:not([style*="none"]) [data-test="merge-output"]')?.value === o, out)
      await view.locator('[data-test="merge-run"]').click()
      const dlg = view.locator('[data-test="merge-dialog"]')
      await dlg.waitFor()
      assert.equal(await dlg.locator('[data-test="merge-inplace"]').count(), 0)
      const counts = await dlg.locator('[data-test="merge-counts"]').textContent()
      assert.match(counts, /Merge Text2/)
      assert.match(counts, /Delete \(files \/ folders\)2 \/ 2/)
      assert.match(counts, /Unresolved conflicts1/)
      await shot('folder-merge-dialog')
      await dlg.locator('[data-test="merge-confirm"]').click()
      await view.locator('[data-test="merge-report"]').waitFor()
      for (const f of clean) assert.equal(readFileSync(join(out, f), 'latin1'), merged[f], f)
      assert.ok(readFileSync(join(out, 'crlf.txt'), 'latin1').includes('left 1\r\n'))
      assert.equal(existsSync(join(out, 'c.txt')), false)
      assert.equal(existsSync(join(out, 'dir')), false)
      assert.equal(readFileSync(join(out, 'r-only.txt'), 'utf8'), 'from right\n')
      const conflict = view.locator('[data-test="merge-conflict"]')
      assert.equal(await conflict.count(), 1)
      assert.match(await conflict.textContent(), /c\.txt/)
      assert.equal(await conflict.getAttribute('title'), join(out, 'c.txt'))

      await conflict.click()
      await page.waitForSelector('.pv-tab[data-kind="textMerge"]')
      const tm = page.locator('.pv-view:visible [data-test="text-merge"]')
      await tm.waitFor()
      assert.equal(await tm.locator('[data-test="output-path"]').inputValue(), join(out, 'c.txt'))

      // Output = Left: the dialog warns, and the merge is followed by a quiet compare.
      await page.click('.pv-tab[data-kind="folderMerge"]')
      await view.waitFor()
      let compares = 0
      await page.route('**/__paravonix/invoke/compare_folders_three_way_cmd', (route) => { compares++; return route.continue() })
      await view.locator('[data-test="merge-out-left"]').click()
      await view.locator('[data-test="merge-run"]').click()
      await dlg.waitFor()
      assert.match(await dlg.locator('[data-test="merge-inplace"]').textContent(), /The output folder is the Left folder — files there will be overwritten in place\./)
      await dlg.locator('[data-test="merge-confirm"]').click()
      await page.waitForFunction(() => [...document.querySelectorAll('.pv-toast')].filter((e) => /Merge finished/.test(e.textContent)).length >= 2)
      await page.waitForFunction(() => /Merge output:/.test(document.querySelector('[data-test="status-text"]')?.textContent ?? ''))
      await page.waitForTimeout(300)
      assert.ok(compares >= 1, 'no quiet compare after the in-place merge')
      assert.equal(readFileSync(join(left, 'a.txt'), 'latin1'), merged['a.txt'])
      assert.equal(existsSync(join(left, 'dir')), false)
      assert.equal(await page.locator('.pv-toast.error').count(), 0, String(await page.locator('.pv-toast.error').allTextContents()))
    },
  },
)

// Root reads every folder: this case starts a program of its own as nobody, so that a folder at mode 000 cannot be
// listed, and opens the page on it.
nativeCases.push({
  name: 'native as nobody: a folder merge with an unreadable left sub-folder shows why on rows, dialog and result, no tick',
  async run({ page, shot }) {
    const why = nobodyUnavailable()
    if (why) { console.log(`     skip: ${why}`); return }
    let dir = ''
    const own = await startNative(process.env.PARAVONIX_NATIVE_BIN, nativePolicy, {}, [], {
      asNobody: true,
      prepare: (home) => {
        dir = join(home, 'merge-unread')
        for (const side of ['L', 'B', 'R']) {
          write(join(dir, side, 'keep.txt'), side === 'R' ? 'k2\n' : 'k\n')
          write(join(dir, side, 'src/a.txt'), 'a\n')
          write(join(dir, side, 'src/deep/d.txt'), 'd\n')
        }
        chmodSync(join(dir, 'L/src'), 0)
      },
    })
    try {
      const locked = join(dir, 'L/src')
      await page.goto(own.url)
      await english(page)
      await page.click('.pv-card-kind[data-kind="folderMerge"]')
      const view = mergeView(page)
      await view.waitFor()
      await view.locator('[data-test="merge-left"]').fill(join(dir, 'L'))
      await view.locator('[data-test="merge-base"]').fill(join(dir, 'B'))
      await view.locator('[data-test="merge-right"]').fill(join(dir, 'R'))
      await view.locator('[data-test="merge-compare"]').click()
      await view.locator('[data-test="merge-stats"]').waitFor()
      for (const rel of ['src', 'src/deep', 'src/deep/d.txt', 'src/a.txt']) {
        const row = view.locator(`[data-test="merge-row"][data-rel="${rel}"]`)
        assert.equal(await row.getAttribute('data-action'), 'unresolved', rel)
        assert.match(await row.locator('[data-test="merge-row-reason"]').textContent(), new RegExp(`Cannot read folder: ${locked}`), rel)
      }
      assert.equal(await view.locator('[data-test="merge-row"][data-rel="keep.txt"] [data-test="merge-row-reason"]').count(), 0)
      // One count for the four rows everywhere: the folder, the folder and the file beneath it, and the file.
      const stats = await view.locator('[data-test="merge-stats"]').textContent()
      assert.match(stats, /Conflicts: 4/)
      assert.equal(await view.locator('[data-test="merge-unread-count"]').textContent(), '4 cannot be read')
      assert.equal(await view.locator('[data-test="merge-unresolved"]').textContent(), '4 unresolved')
      assert.match(await view.locator('[data-filter="conflicts"]').textContent(), /Conflicts \(4\)/)
      assert.match(await page.textContent('[data-test="status-text"]'), /· 3 files · 4 conflicts \(0 auto-mergeable\)$/)
      await view.locator('[data-test="merge-row"][data-rel="src"] .fm-arrow').click()
      assert.match(await view.locator('[data-test="merge-row"][data-rel="src"]').textContent(), /⚠ 4/)
      await view.locator('[data-test="merge-row"][data-rel="src"] .fm-arrow').click()
      await view.locator('[data-test="merge-output"]').fill(join(dir, 'O'))
      await view.locator('[data-test="merge-run"]').click()
      const dlg = view.locator('[data-test="merge-dialog"]')
      await dlg.waitFor()
      assert.match(await dlg.locator('[data-test="merge-unread"]').textContent(), new RegExp(`^4 item\\(s\\) could not be read and will not be in the output: Cannot read folder: ${locked}`))
      assert.match(await dlg.locator('[data-test="merge-counts"]').textContent(), /Unresolved conflicts4/)
      await shot('folder-merge-unread-dialog')
      await dlg.locator('[data-test="merge-confirm"]').click()
      await view.locator('[data-test="merge-report"]').waitFor()
      const mark = await view.locator('[data-test="merge-report-mark"]').textContent()
      assert.ok(!mark.includes('✓') && mark.includes('⚠'), mark)
      assert.equal(await view.locator('[data-test="merge-report-unread"]').textContent(), 'Could not be read 4')
      assert.equal(await view.locator('[data-test="merge-report-conflicts"]').textContent(), 'Conflicts 4')
      assert.equal(await view.locator('[data-test="merge-report-skipped"]').textContent(), 'Skipped 0')
      assert.equal(await view.locator('[data-test="merge-conflict"]').count(), 4)
      await page.waitForSelector('.pv-toast.error')
      assert.deepEqual(readdirSync(join(dir, 'O')), ['keep.txt'])
      assert.equal(readFileSync(join(dir, 'O/keep.txt'), 'utf8'), 'k2\n')
      await shot('folder-merge-unread-report')
    } finally {
      own.stop()
    }
  },
})

// The same as nobody for a sync: a mirror from a tree with a folder nobody can list. The window names what it will
// skip before the run and calls the run one with errors after it, with the count the command line gives.
nativeCases.push({
  name: 'native as nobody: a folder sync over an unreadable sub-folder names the skips first and completes with errors',
  async run({ page, shot }) {
    const why = nobodyUnavailable()
    if (why) { console.log(`     skip: ${why}`); return }
    let dir = ''
    const own = await startNative(process.env.PARAVONIX_NATIVE_BIN, nativePolicy, {}, [], {
      asNobody: true,
      prepare: (home) => {
        dir = join(home, 'sync-unread')
        write(join(dir, 'L/keep/a.txt'), 'a\n')
        write(join(dir, 'L/keep/b.txt'), 'b\n')
        write(join(dir, 'L/locked/s1.txt'), 'new s1\n')
        write(join(dir, 'R/locked/s1.txt'), 's1\n')
        write(join(dir, 'R/locked/old.txt'), 'old\n')
        write(join(dir, 'R/stray.txt'), 'stray\n')
      },
    })
    try {
      chmodSync(join(dir, 'L/locked'), 0)
      const L = join(dir, 'L')
      const R = join(dir, 'R')
      // The command line's verdict on the same pair: the three entries under the unreadable folder fail the run.
      const cli = spawnSync('setpriv', ['--reuid=65534', '--regid=65534', '--clear-groups', join(own.home, 'bin/paravonix'), '--sync', 'mirror-lr', L, R, '--dry-run'],
        { ...quiet, env: { PATH: process.env.PATH, HOME: own.home, LANG: 'C.UTF-8' } })
      assert.equal(cli.status, 2, cli.stderr.toString())
      assert.match(cli.stderr.toString() + cli.stdout.toString(), /sync would complete with errors: 3 item\(s\) failed/)

      await page.goto(own.url)
      await english(page)
      await page.click('.pv-card-kind[data-kind="folderSync"]')
      const view = syncView(page)
      await view.waitFor()
      await view.locator('[data-test="sync-left"]').fill(L)
      await view.locator('[data-test="sync-right"]').fill(R)
      await view.locator('[data-test="sync-preset"]').selectOption('mirrorLeftToRight')
      await view.locator('[data-test="sync-table"]').waitFor()
      // The two paths plan once under the first preset before the mirror's plan replaces it: wait for the mirror's.
      const ready = 'Sync preview ready: 3 planned, 3 skipped (cannot be read)'
      await page.waitForFunction((t) => document.querySelector('[data-test="status-text"]')?.textContent === t, ready).catch(() => {})
      assert.equal(await page.textContent('[data-test="status-text"]'), ready)

      await view.locator('[data-test="sync-now"]').click()
      const dialog = page.locator('.pv-dialog-layer')
      await dialog.waitFor()
      const msg = await dialog.textContent()
      assert.match(msg, /• Delete Left: 0 {3}\| {3}Delete Right: 1 \(Move to OS Recycle Bin \/ Trash\)/)
      assert.match(msg, /• Cannot be read, will be skipped and counted as errors: 3 item\(s\)/)
      for (const rel of ['locked/', 'locked/old.txt', 'locked/s1.txt']) assert.ok(msg.includes(rel), `${rel} not named:\n${msg}`)
      await shot('folder-sync-unread-confirm')
      await dialog.locator('[data-act="confirm"]').click()
      await page.waitForFunction(() => [...document.querySelectorAll('.pv-toast')].some((e) => /Sync completed with errors/.test(e.textContent)))
      const toast = (await toastTexts(page)).find((x) => /Sync completed with errors/.test(x))
      assert.match(toast, /^Sync completed with errors: copied 2 file\(s\) \(4 B\), deleted 1, 3 error\(s\)/)
      assert.equal(await page.locator('.pv-toast.error', { hasText: 'Sync completed with errors' }).count(), 1)
      assert.ok(!(await toastTexts(page)).some((x) => /Sync done/.test(x)))
      const pill = view.locator('[data-test="sync-last-run"]')
      await pill.waitFor()
      assert.match(await pill.textContent(), /Last run: Copied 2 · Deleted 1 · Errors 3/)
      const errors = view.locator('[data-test="sync-errors"]')
      assert.match(await errors.textContent(), /3 error\(s\) in last sync:/)
      assert.match(await errors.textContent(), new RegExp(`locked/: Cannot read folder: ${join(L, 'locked')}`))
      await shot('folder-sync-unread-result')
      // Nothing under the unread folder was touched; the rest was carried out.
      chmodSync(join(dir, 'L/locked'), 0o755)
      assert.equal(readFileSync(join(R, 'locked/s1.txt'), 'utf8'), 's1\n')
      assert.ok(existsSync(join(R, 'locked/old.txt')))
      assert.ok(existsSync(join(R, 'keep/b.txt')))
      assert.ok(!existsSync(join(R, 'stray.txt')))
    } finally {
      own.stop()
    }
  },
})
