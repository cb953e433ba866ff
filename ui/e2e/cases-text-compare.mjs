// Text compare view against the real native side: loading, editing, saving, exports, search, alignment, large inputs.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdtempSync, readFileSync, writeFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'

const invoke = (page, name, args = {}) => page.evaluate(([n, a]) => window.__PARAVONIX_INTERNALS__.invoke(n, a), [name, args])

function fixtures() {
  const dir = mkdtempSync(join(tmpdir(), 'pv-tc-'))
  const file = (name, content) => {
    const p = join(dir, name)
    writeFileSync(p, content)
    return p
  }
  return { dir, file, done: () => rmSync(dir, { recursive: true, force: true }) }
}

const lines = (n, f) => Array.from({ length: n }, (_, i) => f(i + 1)).join('\n') + '\n'

const idle = (page) => page.waitForFunction(() => document.querySelector('.pv-view:not([style*="none"]) [data-test="text-compare"]')?.dataset.busy === 'false', null, { timeout: 60000 })

// The program is shared by the native cases: earlier ones may have stored another locale or theme.
async function reset(page, theme = 'light') {
  const store = await invoke(page, 'load_session_store_cmd')
  if (store.preferences.locale !== 'en-US' || store.preferences.theme !== theme) {
    await invoke(page, 'save_preferences_cmd', { preferences: { ...store.preferences, locale: 'en-US', theme } })
    await page.reload()
    await page.waitForSelector('.pv-shell')
  }
}

async function openPair(page, left, right, loadLeftFirst = true) {
  await reset(page, await page.evaluate(() => document.documentElement.dataset.wantTheme ?? 'light'))
  await page.click('.pv-topbar-mid [data-kind="textCompare"]')
  const view = page.locator('.pv-view:visible [data-test="text-compare"]')
  await view.waitFor()
  await view.locator('[data-test="left-path"]').fill(left)
  if (loadLeftFirst) await view.locator('[data-test="left-path"]').press('Enter')
  await view.locator('[data-test="right-path"]').fill(right)
  await idle(page)
  const before = Number(await view.getAttribute('data-compares'))
  await view.locator('[data-test="right-path"]').press('Enter')
  await page.waitForFunction((b) => {
    const el = document.querySelector('.pv-view:not([style*="none"]) [data-test="text-compare"]')
    return el && el.dataset.busy === 'false' && Number(el.dataset.compares) > b
  }, before, { timeout: 60000 })
  return view
}
const status = (page) => page.textContent('[data-test="status-text"]')
async function settle(page, before) {
  await page.waitForFunction((b) => document.querySelector('[data-test="status-text"]')?.textContent !== b, before, { timeout: 10000 })
}
const noErrorToasts = async (page) => assert.deepEqual(await page.locator('.pv-toast.error').allTextContents(), [])

export const textCompareCases = [
  {
    name: 'text compare: status and hunks equal the native diff; hunk copy, undo, redo; F7 wraps',
    async run({ page, shot }) {
      const fx = fixtures()
      try {
        const a = 'alpha\nbeta\ngamma\ndelta\nepsilon\nzeta\neta\ntheta\n'
        const b = 'alpha\nBETA\ngamma\nepsilon\nzeta\neta\ntheta\niota\n'
        const view = await openPair(page, fx.file('a.txt', a), fx.file('b.txt', b))
        const r = await invoke(page, 'diff_texts_cmd', { left: a, right: b, options: { ignoreLineEndings: true, computeInline: true, detectMoved: true, movedMinLines: 3 } })
        const s = r.stats
        assert.equal(await status(page), `Text Compare · ${s.totalHunks} hunks · Modified ${s.changedLines} · Left-only ${s.leftOnlyLines} · Right-only ${s.rightOnlyLines} · Same ${s.sameLines}`)
        assert.equal(await view.locator('[data-test="hunk-to-right"]').count(), s.totalHunks)
        assert.equal(await view.locator('[data-test="ribbon"]').count(), s.totalHunks)
        await shot('text-compare-light')

        // F7 walks the hunks and wraps from the last to the first.
        const activeLine = () => view.locator('[data-test="row"].active .tc-ln').first().textContent()
        await page.locator('body').click({ position: { x: 5, y: 860 } })
        for (let i = 0; i < s.totalHunks; i++) await page.keyboard.press('F7')
        const lastHunkRow = r.hunks.at(-1).startRow
        assert.equal(Number(await view.locator('[data-test="row"].active').getAttribute('data-row')), lastHunkRow)
        await page.keyboard.press('F7')
        assert.equal(Number(await view.locator('[data-test="row"].active').getAttribute('data-row')), r.hunks[0].startRow)
        assert.equal(await activeLine(), '2')

        // Copy the first hunk left to right, then undo and redo it.
        let before = await status(page)
        await view.locator('[data-test="hunk-to-right"]').first().click()
        await settle(page, before)
        assert.match(await status(page), /Text Compare · 2 hunks/)
        assert.match(await view.locator('[data-test="save-right"]').textContent(), /\*/)
        before = await status(page)
        await view.locator('[data-test="undo"]').click()
        await settle(page, before)
        assert.match(await status(page), /Text Compare · 3 hunks/)
        before = await status(page)
        await view.locator('[data-test="redo"]').click()
        await settle(page, before)
        assert.match(await status(page), /Text Compare · 2 hunks/)
        await noErrorToasts(page)
      } finally { fx.done() }
    },
  },
  {
    name: 'text compare: a UTF-16 LE file with BOM and CRLF is saved back in its own form',
    async run({ page }) {
      const fx = fixtures()
      try {
        const iconv = (text) => execFileSync('iconv', ['-f', 'UTF-8', '-t', 'UTF-16LE'], { input: text })
        const bom = Buffer.from([0xff, 0xfe])
        const left = fx.file('wide.txt', Buffer.concat([bom, iconv('first\r\nsecond\r\nthird\r\n')]))
        const right = fx.file('plain.txt', 'first\nSECOND\nthird\n')
        const view = await openPair(page, left, right)
        assert.equal(await view.locator('[data-test="left-encoding"]').inputValue(), 'UTF-16 LE')
        assert.equal(await view.locator('[data-test="left-eol"]').inputValue(), 'CRLF')
        const before = await status(page)
        await view.locator('[data-test="hunk-to-left"]').first().click()
        await settle(page, before)
        await view.locator('[data-test="save-left"]').click()
        await page.waitForFunction(() => [...document.querySelectorAll('.pv-toast.success')].some((t) => /Saved wide\.txt \(UTF-16 LE \/ CRLF\)/.test(t.textContent)), null, { timeout: 10000 })
          .catch(async (e) => { throw new Error(`${e.message}; toasts: ${await page.locator('.pv-toast').allTextContents()}; dialog: ${await page.locator('[role="dialog"], .pv-backdrop').allTextContents()}`) })
        assert.deepEqual(readFileSync(left), Buffer.concat([bom, iconv('first\r\nSECOND\r\nthird\r\n')]))
        assert.equal(await view.locator('[data-test="save-left"]').isDisabled(), true)

        // Plain "UTF-8" writes no byte-order mark even for a file that was read with one.
        const withBom = fx.file('bom8.txt', Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from('x\ny\n')]))
        await view.locator('[data-test="left-path"]').fill(withBom)
        await view.locator('[data-test="left-path"]').press('Enter')
        await page.waitForFunction(() => document.querySelector('.pv-view:not([style*="none"]) [data-test="left-encoding"]')?.value === 'UTF-8 BOM')
        await view.locator('[data-test="left-encoding"]').selectOption('UTF-8')
        // Choosing an encoding reopens the file with it; the line-ending choice comes after that.
        await page.waitForTimeout(50)
        await idle(page)
        await view.locator('[data-test="left-eol"]').selectOption('CRLF')
        await view.locator('[data-test="left-eol"]').selectOption('LF')
        await view.locator('[data-test="save-left"]').click()
        await page.waitForFunction(() => [...document.querySelectorAll('.pv-toast.success')].some((t) => t.textContent.includes('bom8.txt')))
        assert.deepEqual(readFileSync(withBom), Buffer.from('x\ny\n'))
        await noErrorToasts(page)
      } finally { fx.done() }
    },
  },
  {
    name: 'text compare: a CR LF line of a mixed file edited by Raw Edit or inline keeps its CR LF when saved',
    async run({ page }) {
      const fx = fixtures()
      try {
        const mixed = 'l1\r\nl2\nl3\r\nl4\r\n'
        const right = fx.file('r.txt', 'l1\nl2\nl3\nl4\n')
        const saveLeft = async (name) => {
          await idle(page)
          const toasts = await page.locator('.pv-toast.success').count()
          await view.locator('[data-test="save-left"]').click()
          await page.waitForFunction(([n, c]) => [...document.querySelectorAll('.pv-toast.success')].length > c &&
            [...document.querySelectorAll('.pv-toast.success')].some((t) => t.textContent.includes(`Saved ${n}`)), [name, toasts], { timeout: 10000 })
        }
        const raw = fx.file('raw.txt', mixed)
        const view = await openPair(page, raw, right)
        await view.locator('[data-test="raw-edit"]').click()
        await view.locator('[data-test="left-raw"]').fill('l1\nl2\nl3 edited\nl4\n')
        await view.locator('[data-test="raw-edit"]').click()
        await saveLeft('raw.txt')
        assert.equal(readFileSync(raw, 'latin1'), 'l1\r\nl2\nl3 edited\r\nl4\r\n')

        const inline = fx.file('inline.txt', mixed)
        await view.locator('[data-test="left-path"]').fill(inline)
        await view.locator('[data-test="left-path"]').press('Enter')
        await page.waitForFunction(() => [...document.querySelectorAll('.pv-view:not([style*="none"]) .tc-code[data-side="left"]')].some((c) => c.textContent === 'l1'))
        await idle(page)
        await view.locator('.tc-code[data-side="left"]', { hasText: /^l3$/ }).dblclick()
        await view.locator('.tc-inline-input').fill('l3 edited')
        await view.locator('.tc-inline-input').press('Enter')
        await saveLeft('inline.txt')
        assert.equal(readFileSync(inline, 'latin1'), 'l1\r\nl2\nl3 edited\r\nl4\r\n')
        await noErrorToasts(page)
      } finally { fx.done() }
    },
  },
  {
    name: 'text compare: Copy Diff gives a patch that GNU patch applies to reproduce the right file',
    async run({ page }) {
      const fx = fixtures()
      try {
        const a = lines(60, (i) => `line ${i}`)
        const b = a.replace('line 7\n', 'line seven\n').replace('line 30\n', '').replace('line 55\n', 'line 55\nadded\n')
        const left = fx.file('old.txt', a)
        const right = fx.file('new.txt', b)
        const view = await openPair(page, left, right)
        await view.locator('[data-test="copy-diff"]').click()
        await page.waitForFunction(() => [...document.querySelectorAll('.pv-toast')].some((t) => /Copied Markdown diff/.test(t.textContent)))
        const md = await invoke(page, 'read_clipboard_text_cmd')
        assert.match(md, /^```diff\n/)
        assert.match(md, /\n```$/)
        const patch = md.slice('```diff\n'.length, -'\n```'.length) + '\n'
        const target = fx.file('target.txt', a)
        execFileSync('patch', ['-s', '-o', join(fx.dir, 'out.txt'), target], { input: patch })
        assert.equal(readFileSync(join(fx.dir, 'out.txt'), 'utf8'), b)
        // The file export needs the report writer; until it is there the button says why it failed.
        await noErrorToasts(page)
      } finally { fx.done() }
    },
  },
  {
    name: 'text compare: find and replace with a group reference changes one side only',
    async run({ page }) {
      const fx = fixtures()
      try {
        const text = 'key=1\nname=x\nother line\n'
        const view = await openPair(page, fx.file('l.ini', text), fx.file('r.ini', text))
        await page.keyboard.press('Control+h')
        await view.locator('[data-test="find-input"]').fill('(\\w+)=')
        await view.locator('[data-test="find-regex"]').click()
        await page.waitForFunction(() => document.querySelector('[data-test="find-counter"]')?.textContent?.trim() === '1 / 4')
        await view.locator('[data-test="replace-input"]').fill('$1:')
        await view.locator('[data-test="replace-side"]').selectOption('left')
        const before = await status(page)
        await view.locator('[data-test="replace-all-left"]').click()
        await settle(page, before)
        assert.match(await page.locator('.pv-toast').last().textContent(), /Replaced 2 occurrence\(s\) on Left/)
        await view.locator('[data-test="raw-edit"]').click()
        assert.equal(await view.locator('[data-test="left-raw"]').inputValue(), 'key:1\nname:x\nother line\n')
        assert.equal(await view.locator('[data-test="right-raw"]').inputValue(), text)
        await view.locator('[data-test="raw-edit"]').click()
        // An invalid pattern is shown in the counter and blocks replacing.
        await view.locator('[data-test="find-input"]').fill('(')
        await page.waitForFunction(() => /Invalid/.test(document.querySelector('[data-test="find-counter"]')?.textContent ?? ''))
        assert.equal(await view.locator('[data-test="replace-all-right"]').isDisabled(), true)
        await noErrorToasts(page)
      } finally { fx.done() }
    },
  },
  {
    name: 'text compare: a manual alignment anchor pairs the chosen lines',
    async run({ page }) {
      const fx = fixtures()
      try {
        const view = await openPair(page, fx.file('l.txt', 'a\nb\nfoo\nc\n'), fx.file('r.txt', 'x\ny\nz\nbar\nc\n'))
        const rowOf = async (left, right) => view.locator('[data-test="row"]').evaluateAll((els, [l, r]) => els.some((e) => {
          const n = e.querySelectorAll('.tc-ln')
          return n[0]?.textContent === l && n[1]?.textContent === r
        }), [left, right])
        assert.equal(await rowOf('3', '4'), false)
        const leftFoo = view.locator('[data-test="row"]').filter({ has: page.locator('.tc-code[data-side="left"]', { hasText: /^foo$/ }) })
        await leftFoo.click({ button: 'right' })
        await page.click('[data-test="menu-pick-anchor"]')
        const rightBar = view.locator('[data-test="row"]').filter({ has: page.locator('.tc-code[data-side="right"]', { hasText: /^bar$/ }) })
        const before = await status(page)
        await rightBar.click({ button: 'right' })
        await page.click('[data-test="menu-align"]')
        await settle(page, before)
        assert.equal(await rowOf('3', '4'), true)
        assert.match(await view.locator('[data-test="anchors-btn"]').textContent(), /Aligned 1/)
        assert.equal(await view.locator('[data-test="row"].anchor').count(), 1)
        await noErrorToasts(page)
      } finally { fx.done() }
    },
  },
  {
    name: 'text compare: a 200,000-line pair scrolls through the virtual list',
    async run({ page }) {
      const fx = fixtures()
      try {
        const a = lines(200000, (i) => `row ${i} of the long file`)
        const b = a.replace('row 100000 of', 'row 100000 changed of').replace('row 199990 of', 'row 199990 changed of')
        const view = await openPair(page, fx.file('big-a.txt', a), fx.file('big-b.txt', b))
        assert.match(await status(page), /Text Compare · 2 hunks/)
        const rendered = await view.locator('[data-test="row"]').count()
        assert.ok(rendered > 10 && rendered < 200, `rendered rows: ${rendered}`)
        await view.locator('[data-test="rows"]').evaluate((el) => { el.scrollTop = el.scrollHeight })
        await page.waitForFunction(() => [...document.querySelectorAll('[data-test="row"] .tc-ln')].some((e) => e.textContent === '200000'))
        await page.keyboard.press('F7')
        await page.waitForFunction(() => [...document.querySelectorAll('[data-test="row"].active .tc-ln')].some((e) => e.textContent === '100000'))
        await noErrorToasts(page)
      } finally { fx.done() }
    },
  },
  {
    name: 'text compare: a refused encoding switch keeps the list on what Save writes; a bad path keeps the side, its edits and rows',
    async run({ page }) {
      const fx = fixtures()
      try {
        const view = await openPair(page, fx.file('a.txt', 'one\ntwo\nthree\nfour\nfive\nsix\n'), fx.file('b.txt', 'one\nTWO\nthree\nfour\nfive\nSIX\n'))
        assert.match(await status(page), /Text Compare · 2 hunks/)
        let before = await status(page)
        await view.locator('[data-test="hunk-to-left"]').first().click()
        await settle(page, before)
        assert.match(await status(page), /Text Compare · 1 hunks/)
        assert.match(await view.locator('[data-test="save-left"]').textContent(), /\*$/)
        // Another encoding would reload the file and drop the edit: refused, the list shows UTF-8 again.
        await view.locator('[data-test="left-encoding"]').selectOption('UTF-16 LE')
        await page.locator('.pv-app-dialog [data-act="cancel"]').click()
        await page.waitForFunction(() => document.querySelector('.pv-view:not([style*="none"]) [data-test="left-encoding"]')?.value === 'UTF-8')
        // A path that cannot be read: the error stands on the left, the edited text and the rows stay.
        await view.locator('[data-test="left-path"]').fill(join(fx.dir, 'missing.txt'))
        await view.locator('[data-test="left-path"]').press('Enter')
        const banner = view.locator('[data-test="left-read-error"]')
        await banner.waitFor()
        assert.match(await banner.textContent(), /^Left cannot be read: .*missing\.txt/)
        assert.match(await status(page), /Text Compare · 1 hunks/)
        assert.equal(await view.locator('[data-test="row"]').count(), 7)
        assert.equal(await view.locator('[data-test="row"] .tc-code[data-side="left"]').nth(1).textContent(), 'TWO')
        assert.match(await view.locator('[data-test="save-left"]').textContent(), /\*$/)
        assert.equal(await view.locator('[data-test="right-read-error"]').count(), 0)
      } finally { fx.done() }
    },
  },
  {
    name: 'text compare: a 10 MB one-line pair shows its start cut with a mark, and one hunk',
    async run({ page, shot }) {
      const fx = fixtures()
      try {
        let seed = 7
        const bytes = Buffer.alloc(7_500_000, 0).map(() => (seed = (seed * 1103515245 + 12345) >>> 0) >>> 24)
        const a = bytes.toString('base64')
        const b = a.slice(0, 5_000_000) + (a[5_000_000] === 'Q' ? 'R' : 'Q') + a.slice(5_000_001)
        const name = 'a-file-name-long-enough-not-to-fit-in-its-path-box-'
        const leftPath = fx.file(`${name}a.txt`, a)
        const view = await openPair(page, leftPath, fx.file(`${name}b.txt`, b))
        assert.match(await status(page), /Text Compare · 1 hunks · Modified 1/)
        // The path box shows the end of its path, and the whole path as its tooltip.
        const box = view.locator('[data-test="left-path"]')
        assert.equal(await box.getAttribute('title'), leftPath)
        assert.ok(await box.evaluate((el) => el.scrollWidth > el.clientWidth && el.scrollLeft + el.clientWidth >= el.scrollWidth - 1), 'the path box shows its end')
        const code = view.locator('[data-test="row"] .tc-code').first()
        assert.ok((await code.textContent()).startsWith(a.slice(0, 200)))
        const cut = view.locator('[data-test="row"] .pv-cut')
        assert.equal(await cut.count(), 2)
        assert.match(await cut.first().textContent(), /… 9,990,000 more characters not shown/)
        // The line detail under the rows is cut the same way.
        assert.match(await view.locator('[data-test="line-detail"]').textContent(), /more characters not shown/)
        await shot('text-compare-long-line')
        await noErrorToasts(page)
      } finally { fx.done() }
    },
  },
  {
    name: 'text compare: a pair over the diff budget shows the approximate mark',
    async run({ page }) {
      const fx = fixtures()
      try {
        // Two unrelated 60,000-line texts interleaved make the line diff run past its time budget.
        const a = lines(60000, (i) => `a${(i * 7919) % 60000}`)
        const b = lines(60000, (i) => `a${(i * 104729) % 60000}`)
        await openPair(page, fx.file('x.txt', a), fx.file('y.txt', b))
        await page.waitForSelector('[data-test="approximate"]', { timeout: 30000 })
        await noErrorToasts(page)
      } finally { fx.done() }
    },
  },
  {
    name: 'text compare: files over the size limit open in window mode with editing off',
    async run({ page }) {
      const fx = fixtures()
      const store = await invoke(page, 'load_session_store_cmd')
      try {
        await invoke(page, 'save_preferences_cmd', { preferences: { ...store.preferences, maxTextFileMb: 16 } })
        const a = lines(450000, (i) => `large line number ${i} with some padding text`)
        const b = a.replace('large line number 3000 with', 'large line number 3000 CHANGED with')
        const left = fx.file('huge-a.log', a)
        const right = fx.file('huge-b.log', b)
        const view = await openPair(page, left, right, false)
        await page.waitForSelector('[data-test="window-bar"]')
        assert.match(await view.locator('[data-test="window-bar"]').textContent(), /Chunk 1\//)
        assert.equal(await view.locator('[data-test="left-lock"]').isDisabled(), true)
        assert.equal(await view.locator('[data-test="right-lock"]').textContent(), '🔒')
        await view.locator('[data-test="window-next"]').click()
        await page.waitForFunction(() => /Chunk 2\//.test(document.querySelector('[data-test="window-bar"]')?.textContent ?? ''))
        await page.waitForFunction(() => /Text Compare · 1 hunks/.test(document.querySelector('[data-test="status-text"]')?.textContent ?? ''))
        // Line numbers follow the window's place in the file.
        assert.ok(await view.locator('[data-test="row"] .tc-ln', { hasText: /^2001$/ }).count() > 0)
        // Copying into a locked side is refused and nothing is written.
        await page.keyboard.press('F7')
        await view.locator('[data-test="hunk-to-left"]').first().click()
        await page.waitForFunction(() => [...document.querySelectorAll('.pv-toast')].some((t) => /locked/.test(t.textContent)))
        assert.equal(readFileSync(left, 'utf8'), a)
        await noErrorToasts(page)
      } finally {
        await invoke(page, 'save_preferences_cmd', { preferences: store.preferences })
        fx.done()
      }
    },
  },
  {
    name: 'text compare: dark theme screenshot',
    colorScheme: 'dark',
    async run({ page, shot }) {
      const fx = fixtures()
      try {
        const a = 'import os\n\ndef main():\n    print("hello")\n    return 0\n\nblock one\nblock two\nblock three\nblock four\n\nif __name__ == "__main__":\n    main()\n'
        const b = 'import os\nimport sys\n\ndef main(argv):\n    print("hello, world")\n    return 0\n\nif __name__ == "__main__":\n    main(sys.argv)\n\nblock one\nblock two\nblock three\nblock four\n'
        await reset(page, 'dark')
        await page.evaluate(() => { document.documentElement.dataset.wantTheme = 'dark' })
        await openPair(page, fx.file('app.py', a), fx.file('app2.py', b))
        await shot('text-compare-dark')
        await reset(page, 'light')
      } finally { fx.done() }
    },
  },
]
