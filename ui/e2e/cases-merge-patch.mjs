// Text merge and patch views against the real native side, checked against git merge-file and GNU patch.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdtempSync, readFileSync, writeFileSync, rmSync, mkdirSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, dirname } from 'node:path'

const invoke = (page, name, args = {}) => page.evaluate(([n, a]) => window.__PARAVONIX_INTERNALS__.invoke(n, a), [name, args])

function fixtures() {
  const dir = mkdtempSync(join(tmpdir(), 'pv-mp-'))
  const file = (name, content) => {
    const p = join(dir, name)
    mkdirSync(dirname(p), { recursive: true })
    writeFileSync(p, content)
    return p
  }
  return { dir, file, done: () => rmSync(dir, { recursive: true, force: true }) }
}

async function reset(page) {
  const store = await invoke(page, 'load_session_store_cmd')
  if (store.preferences.locale !== 'en-US' || store.preferences.theme !== 'light') {
    await invoke(page, 'save_preferences_cmd', { preferences: { ...store.preferences, locale: 'en-US', theme: 'light' } })
    await page.reload()
    await page.waitForSelector('.pv-shell')
  }
}

// Save dialogs are answered in the page; the proposed names are kept for the checks.
function answerSaveDialogs() {
  const real = window.__PARAVONIX_INTERNALS__
  window.__saveAsked = []
  window.__saveTo = null
  window.__PARAVONIX_INTERNALS__ = Object.freeze({
    ...real,
    invoke(cmd, args, key) {
      if (cmd === 'save_file_dialog_cmd') {
        window.__saveAsked.push(args)
        return Promise.resolve(window.__saveTo)
      }
      return real.invoke(cmd, args, key)
    },
  })
}

const status = (page) => page.textContent('[data-test="status-text"]')
const dialog = (page) => page.locator('.pv-app-dialog')
const toastMatching = (page, re) => page.waitForFunction((src) => [...document.querySelectorAll('.pv-toast')].some((t) => new RegExp(src).test(t.textContent)), re.source, { timeout: 10000 })
  .catch(async (e) => { throw new Error(`${e.message}; toasts: ${await page.locator('.pv-toast').allTextContents()}; dialog: ${await page.locator('.pv-app-dialog').allTextContents()}`) })
const noErrorToasts = async (page) => assert.deepEqual(await page.locator('.pv-toast.error').allTextContents(), [])

// ---- merge ----
const BASE = 'one\ntwo\nthree\nfour\nfive\nsix\nseven\neight\nnine\n'
const LEFT = 'one\nTWO-L\nthree\nfour\nfive-L\nsix\nseven\neight\nnine\n'
const RIGHT = 'one\ntwo\nthree\nfour\nfive-R\nsix\nseven\nEIGHT-R\nnine\n'

async function openMerge(page, left, base, right) {
  await reset(page)
  await page.evaluate(answerSaveDialogs)
  await page.click('.pv-topbar-mid [data-kind="textMerge"]')
  const view = page.locator('.pv-view:visible [data-test="text-merge"]')
  await view.waitFor()
  await view.locator('[data-test="left-path"]').fill(left)
  await view.locator('[data-test="base-path"]').fill(base)
  await view.locator('[data-test="right-path"]').fill(right)
  const before = Number(await view.getAttribute('data-merges'))
  await view.locator('[data-test="right-path"]').press('Enter')
  await page.waitForFunction((b) => Number(document.querySelector('.pv-view:not([style*="none"]) [data-test="text-merge"]')?.dataset.merges) > b, before, { timeout: 30000 })
  return view
}
const outputText = (view) => view.locator('[data-test="output-text"] .tm-code').allTextContents().then((l) => l.join('\n'))

async function openPatch(page) {
  await reset(page)
  await page.evaluate(answerSaveDialogs)
  await page.click('.pv-topbar-mid [data-kind="patchApply"]')
  const view = page.locator('.pv-view:visible [data-test="patch-apply"]')
  await view.waitFor()
  // Options chosen in an earlier case are stored as this kind's defaults.
  if (await view.locator('[data-test="reverse"]').isChecked()) await afterRun(page, view, () => view.locator('[data-test="reverse"]').uncheck())
  return view
}
async function afterRun(page, view, action) {
  const before = Number(await view.getAttribute('data-runs'))
  await action()
  await page.waitForFunction((b) => {
    const el = document.querySelector('.pv-view:not([style*="none"]) [data-test="patch-apply"]')
    return el && el.dataset.busy === 'false' && Number(el.dataset.runs) > b
  }, before, { timeout: 30000 })
}
async function loadPair(page, view, target, patch) {
  await view.locator('[data-test="target-path"]').fill(target)
  await view.locator('[data-test="patch-path"]').fill(patch)
  await afterRun(page, view, () => view.locator('[data-test="target-path"]').press('Enter'))
  await afterRun(page, view, () => view.locator('[data-test="patch-path"]').press('Enter'))
}

export const mergePatchCases = [
  {
    name: 'text merge: resolve, undo, All Left, save; the unresolved question; bytes on disk',
    async run({ page, shot }) {
      const fx = fixtures()
      try {
        const view = await openMerge(page, fx.file('left.txt', LEFT), fx.file('base.txt', BASE), fx.file('right.txt', RIGHT))
        assert.equal(await view.locator('[data-test="hunk"]').count(), 3)
        assert.equal(await status(page), '3-Way Merge · Auto-merged 2 · Resolved 0/1 · Unresolved 1')
        assert.equal(await view.locator('[data-test="conflict-pill"]').textContent(), '1 unresolved')
        assert.match(await outputText(view), /<<<<<<</)
        await shot('text-merge-light')

        const conflict = view.locator('[data-test="hunk"][data-kind="conflict"]')
        await conflict.locator('[data-choice="takeRight"]').click()
        assert.equal(await outputText(view), 'one\nTWO-L\nthree\nfour\nfive-R\nsix\nseven\nEIGHT-R\nnine\n')
        assert.equal(await status(page), '3-Way Merge · Auto-merged 2 · Resolved 1/1 · Unresolved 0')
        await view.locator('[data-test="undo"]').click()
        assert.match(await outputText(view), /<<<<<<</)
        await view.locator('[data-test="redo"]').click()
        assert.match(await outputText(view), /five-R/)
        await view.locator('[data-test="all-left"]').click()
        await toastMatching(page, /Resolved all conflicts with "Take Left"/)
        const expected = 'one\nTWO-L\nthree\nfour\nfive-L\nsix\nseven\nEIGHT-R\nnine\n'
        assert.equal(await outputText(view), expected)

        // Saved with CRLF as chosen; no question since nothing is unresolved.
        const out = join(fx.dir, 'merged.txt')
        await view.locator('[data-test="output-path"]').fill(out)
        await view.locator('[data-test="output-eol"]').selectOption('CRLF')
        await view.locator('[data-test="save"]').click()
        await toastMatching(page, /Merged result saved to merged\.txt \(UTF-8 \/ CRLF\)/)
        assert.equal(readFileSync(out, 'utf8'), expected.replaceAll('\n', '\r\n'))

        // Re-merged, one conflict stands: saving asks first, and No writes nothing.
        await view.locator('[data-test="remerge"]').click()
        await page.waitForFunction(() => /Unresolved 1$/.test(document.querySelector('[data-test="status-text"]')?.textContent ?? ''))
        writeFileSync(out, 'untouched')
        await view.locator('[data-test="save"]').click()
        await dialog(page).waitFor()
        assert.match(await dialog(page).textContent(), /1 unresolved conflict\(s\) remain \(with conflict markers\)\. Save anyway\?/)
        await dialog(page).locator('[data-act="cancel"]').click()
        assert.equal(readFileSync(out, 'utf8'), 'untouched')
        await noErrorToasts(page)
      } finally { fx.done() }
    },
  },
  {
    name: 'text merge: conflicts are numbered 1..N; Next Conflict brings the merged output to the conflict',
    async run({ page, shot }) {
      const fx = fixtures()
      try {
        // Four conflicts among auto-merged changes, 60 lines apart, so that each lies far down the output.
        const lines = Array.from({ length: 300 }, (_, i) => `line ${i + 1}`)
        const edit = (f) => lines.map((l, i) => f(i + 1) ?? l).join('\n') + '\n'
        const at = [40, 100, 160, 220]
        const base = edit(() => null)
        const left = edit((n) => (at.includes(n) ? `left ${n}` : n === 10 || n === 130 ? `left only ${n}` : null))
        const right = edit((n) => (at.includes(n) ? `right ${n}` : n === 70 ? `right only ${n}` : null))
        const view = await openMerge(page, fx.file('left.txt', left), fx.file('base.txt', base), fx.file('right.txt', right))
        assert.equal(await view.locator('[data-test="conflict-pill"]').textContent(), '4 unresolved')
        const titles = (await view.locator('[data-test="hunk-title"]').allTextContents()).filter((x) => x.startsWith('⚠'))
        assert.deepEqual(titles, [1, 2, 3, 4].map((n) => `⚠ Conflict ${n} of 4 (Unresolved)`))
        const pane = view.locator('[data-test="output-text"]')
        for (const n of at.slice(0, 3)) {
          await view.locator('[data-test="next-conflict"]').click()
          // The conflict's first merged line (the marker before "left N") is inside the output pane's view.
          await page.waitForFunction(([n]) => {
            const pane = document.querySelector('.pv-view:not([style*="none"]) [data-test="output-text"]')
            const row = [...pane.querySelectorAll('.tm-line')].find((r) => r.querySelector('.tm-code')?.textContent === `left ${n}`)
            if (!row) return false
            const a = pane.getBoundingClientRect(), b = row.getBoundingClientRect()
            return b.top >= a.top && b.bottom <= a.bottom && pane.scrollTop > 0
          }, [n], { timeout: 5000 })
        }
        await shot('text-merge-numbered-conflicts')
        assert.ok(await pane.evaluate((el) => el.scrollHeight > el.clientHeight * 1.5), 'the output is taller than its pane')
        await noErrorToasts(page)
      } finally { fx.done() }
    },
  },
  {
    name: 'text merge: a clean merge equals git merge-file -p; a .pdf output path proposes .txt',
    async run({ page }) {
      const fx = fixtures()
      try {
        const left = fx.file('l.c', 'int a;\nint b = 1;\nint c;\nint d;\nint e;\n')
        const base = fx.file('b.c', 'int a;\nint b;\nint c;\nint d;\nint e;\n')
        const right = fx.file('r.c', 'int a;\nint b;\nint c;\nint d;\nint e = 5;\nint f;\n')
        const git = execFileSync('git', ['merge-file', '-p', left, base, right]).toString()
        const view = await openMerge(page, left, base, right)
        assert.equal(await view.locator('[data-test="conflict-pill"]').textContent(), '✓ No conflicts')
        assert.equal(await outputText(view), git)
        const out = join(fx.dir, 'chosen.txt')
        await page.evaluate((p) => { window.__saveTo = p }, out)
        await view.locator('[data-test="output-path"]').fill(join(fx.dir, 'merged.pdf'))
        await view.locator('[data-test="save"]').click()
        await toastMatching(page, /Merged result saved to chosen\.txt/)
        assert.equal(await dialog(page).count(), 0)
        assert.equal((await page.evaluate(() => window.__saveAsked))[0].defaultName, 'merged.txt')
        assert.equal(readFileSync(out, 'utf8'), git)
        assert.equal(await view.locator('[data-test="output-path"]').inputValue(), out)
      } finally { fx.done() }
    },
  },
  {
    name: 'patch view: the built-in sample applies 2 of 2 hunks',
    async run({ page, shot }) {
      const view = await openPatch(page)
      await afterRun(page, view, () => view.locator('[data-test="sample"]').click())
      assert.equal(await view.locator('[data-test="applied-pill"]').textContent(), '✓ 2/2')
      assert.equal(await view.locator('[data-test="hunk-card"][data-state="applied"]').count(), 2)
      assert.equal(await status(page), 'Apply Patch · Applied 2/2 · Rejected 0')
      await view.locator('[data-test="rp-hunk"]').first().waitFor()
      await shot('patch-apply-light')
      await noErrorToasts(page)
    },
  },
  {
    name: 'patch view: three-file git diff shows three pills; diff -u on a shifted target matches GNU patch; reverse',
    async run({ page }) {
      const fx = fixtures()
      try {
        const repo = join(fx.dir, 'repo')
        const git = (...a) => execFileSync('git', ['-C', repo, ...a], { env: { ...process.env, GIT_AUTHOR_NAME: 't', GIT_AUTHOR_EMAIL: 't@x', GIT_COMMITTER_NAME: 't', GIT_COMMITTER_EMAIL: 't@x' } }).toString()
        mkdirSync(repo)
        git('init', '-q')
        for (const n of ['a.txt', 'b.txt', 'c.txt']) fx.file(`repo/${n}`, `${n} 1\n${n} 2\n${n} 3\n`)
        git('add', '.')
        git('commit', '-qm', 'x')
        for (const n of ['a.txt', 'b.txt', 'c.txt']) fx.file(`repo/${n}`, `${n} 1\n${n} TWO\n${n} 3\n`)
        const gitPatch = fx.file('three.patch', git('diff'))
        const view = await openPatch(page)
        await loadPair(page, view, fx.file('a.txt', 'a.txt 1\na.txt 2\na.txt 3\n'), gitPatch)
        assert.equal(await view.locator('[data-test="section-pill"]').count(), 3)
        assert.equal(await status(page), 'Apply Patch · Applied 1/1 · Rejected 0')
        await afterRun(page, view, () => view.locator('[data-test="section-pill"]').nth(1).click())
        assert.match(await status(page), /Rejected 1/)

        // diff -u between two files, applied to a copy shifted by four lines, against GNU patch.
        const orig = Array.from({ length: 40 }, (_, i) => `line ${i + 1}`).join('\n') + '\n'
        const changed = orig.replace('line 10\n', 'line ten\n').replace('line 30\n', 'line thirty\nline 30b\n')
        const o = fx.file('orig.txt', orig)
        const n = fx.file('new.txt', changed)
        let unified = ''
        try { execFileSync('diff', ['-u', o, n]) } catch (e) { unified = e.stdout.toString() }
        const p = fx.file('change.diff', unified)
        const shiftedText = 'extra 1\nextra 2\nextra 3\nextra 4\n' + orig
        const shifted = fx.file('shifted.txt', shiftedText)
        const gnuOut = join(fx.dir, 'gnu.txt')
        const gnuCopy = fx.file('gnu-target.txt', shiftedText)
        execFileSync('patch', ['-s', '-o', gnuOut, gnuCopy, p])
        await loadPair(page, view, shifted, p)
        assert.equal(await status(page), 'Apply Patch · Applied 2/2 · Rejected 0 · Max offset +4')
        await view.locator('[data-test="save"]').click()
        await toastMatching(page, /Saved patched output to shifted\.txt \(UTF-8 \/ LF\)/)
        assert.equal(readFileSync(shifted, 'utf8'), readFileSync(gnuOut, 'utf8'))
        assert.equal(await view.locator('[data-test="hunk-card"]').count(), 0)

        // Reversed: the changed file goes back to the original, as patch -R does.
        await loadPair(page, view, n, p)
        await afterRun(page, view, () => view.locator('[data-test="reverse"]').check())
        assert.equal(await status(page), 'Apply Patch · Applied 2/2 · Rejected 0')
        const gnuRev = join(fx.dir, 'gnu-rev.txt')
        execFileSync('patch', ['-s', '-R', '-o', gnuRev, fx.file('rev-target.txt', changed), p])
        const revOut = join(fx.dir, 'reversed.txt')
        await page.evaluate((q) => { window.__saveTo = q }, revOut)
        await view.locator('[data-test="save-as"]').click()
        await toastMatching(page, /Saved patched output to reversed\.txt/)
        assert.equal(readFileSync(gnuRev, 'utf8'), orig)
        assert.equal(readFileSync(revOut, 'utf8'), orig)
        assert.equal((await page.evaluate(() => window.__saveAsked)).at(-1).title, 'Save Patched File As')
        await noErrorToasts(page)
      } finally { fx.done() }
    },
  },
  {
    name: 'patch view: a folder target is one clear error, with no compare of two empty sides',
    async run({ page }) {
      const fx = fixtures()
      try {
        const view = await openPatch(page)
        const folder = join(fx.dir, 'src')
        mkdirSync(folder)
        const patch = fx.file('fix.patch', '--- a/t.txt\n+++ b/t.txt\n@@ -1 +1 @@\n-a\n+b\n')
        await loadPair(page, view, folder, patch)
        await toastMatching(page, /The target is a folder; choose a file/)
        assert.deepEqual(await view.locator('[data-test="target-error"]').allTextContents(), ['The target is a folder; choose a file'])
        const text = await view.textContent()
        assert.doesNotMatch(text, /Both sides are empty|not found/)
        assert.equal(await view.locator('[data-test="hunk-card"]').count(), 0)
      } finally { fx.done() }
    },
  },
  {
    name: 'patch view: a document target is never written; the save proposes .txt',
    async run({ page }) {
      const fx = fixtures()
      try {
        const view = await openPatch(page)
        const doc = fx.file('Report.docx', 'not really a document')
        await view.locator('[data-test="target-path"]').fill(doc)
        await afterRun(page, view, () => view.locator('[data-test="sample"]').click())
        // The sample clears the path fields; the document name is typed back without loading it.
        await view.locator('[data-test="target-path"]').fill(doc)
        const out = join(fx.dir, 'Report.txt')
        await page.evaluate((p) => { window.__saveTo = p }, out)
        await view.locator('[data-test="save"]').click()
        await toastMatching(page, /Saved patched output to Report\.txt/)
        assert.equal((await page.evaluate(() => window.__saveAsked))[0].defaultName, 'Report.txt')
        assert.equal(readFileSync(doc, 'utf8'), 'not really a document')
        assert.match(readFileSync(out, 'utf8'), /maxRetries: 3,/)
      } finally { fx.done() }
    },
  },
]
