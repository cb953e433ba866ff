// Git compare against the real native side on a repository made here: the three-dot rule, the compact tree,
// staging and unstaging through the dialog (checked with git status), the empty-patch notice, and a screenshot.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdtempSync, mkdirSync, readFileSync, writeFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { nativeCases, nativePolicy } from './cases-native.mjs'
import { startNative } from './native.mjs'

const env = { ...process.env, GIT_TERMINAL_PROMPT: '0', GIT_EDITOR: 'true', GIT_AUTHOR_NAME: 'E2E', GIT_AUTHOR_EMAIL: 'e@example.com', GIT_COMMITTER_NAME: 'E2E', GIT_COMMITTER_EMAIL: 'e@example.com' }

function fixtureRepo() {
  const dir = mkdtempSync(join(tmpdir(), 'pv-git-e2e-'))
  const git = (...a) => execFileSync('git', a, { cwd: dir, env, timeout: 10000, stdio: ['ignore', 'pipe', 'pipe'] }).toString()
  git('init', '-q', '-b', 'main')
  mkdirSync(join(dir, 'src/deep/inner'), { recursive: true })
  writeFileSync(join(dir, 'README.md'), 'hello\n')
  writeFileSync(join(dir, 'src/deep/inner/a.txt'), 'one\ntwo\n')
  git('add', '.')
  git('commit', '-q', '-m', 'base')
  git('checkout', '-q', '-b', 'feature')
  writeFileSync(join(dir, 'src/deep/inner/a.txt'), 'one\nTWO\nthree\n')
  writeFileSync(join(dir, 'src/deep/inner/b.txt'), 'new\n')
  git('add', '.')
  // A long author name, which the blame column must not let push the date out.
  execFileSync('git', ['commit', '-q', '-m', 'feature work'], { cwd: dir, env: { ...env, GIT_AUTHOR_NAME: 'Bartholomew Longname-Smithson of Somewhere' }, stdio: 'ignore' })
  git('checkout', '-q', 'main')
  writeFileSync(join(dir, 'README.md'), 'hello main\n')
  git('commit', '-qam', 'main work')
  return { dir, git }
}

const fileNames = (view) => view.locator('[data-testid="git-file"]').allTextContents()

nativeCases.push({
  name: 'native git: three-dot compare, compact tree, stage and unstage by the dialog, empty patch',
  async run({ page, shot }) {
    const { dir, git } = fixtureRepo()
    try {
      await page.click('.pv-topbar-mid [data-kind="gitCompare"]')
      const view = page.locator('.pv-view:visible [data-testid="git-compare-view"]')
      await view.waitFor()
      await view.locator('[data-testid="git-repo"]').fill(dir)
      await view.locator('[data-testid="git-repo"]').press('Enter')
      await view.locator('[data-testid="git-files"] li').first().waitFor()

      // main...feature: only what the feature branch did, from the merge base.
      await view.locator('[data-testid="git-left-ref"]').fill('main')
      await view.locator('[data-testid="git-right-ref"]').fill('feature')
      const dots = view.locator('[data-testid="git-three-dot"]')
      if ((await dots.textContent()).trim() !== 'A...B') await dots.click()
      await view.locator('[data-testid="git-compare"]').click()
      await page.waitForFunction(() => [...document.querySelectorAll('.pv-view:not([style*="none"]) [data-testid="git-file"]')].map((e) => e.textContent).join() === 'a.txt,b.txt')
      assert.deepEqual(await fileNames(view), ['a.txt', 'b.txt'])
      // Compact folders: one row for the chain src/deep/inner.
      assert.deepEqual((await view.locator('[data-testid="git-folder"]').allTextContents()).map((t) => t.trim()), ['▾ src/deep/inner'])
      await view.locator('[data-testid="git-compact"]').uncheck()
      assert.equal(await view.locator('[data-testid="git-folder"]').count(), 3)
      await view.locator('[data-testid="git-compact"]').check()
      // Blame: each shown line keeps its whole date beside a long author name.
      const blameButton = view.locator('.rp-toolbar button', { hasText: /^Blame$/ })
      await blameButton.click()
      const date = view.locator('[data-test="blame-date"]').first()
      await date.waitFor()
      assert.match(await date.textContent(), /^\d\d-\d\d-\d\d$/)
      assert.ok(await date.evaluate((el) => el.getBoundingClientRect().right <= el.closest('.rp-blame').getBoundingClientRect().right + 0.5), 'the blame date is cut')
      await blameButton.click()
      // Three-dot cannot be asked for with the working tree on the left.
      await view.locator('[data-testid="git-left-ref"]').fill('WORKING_TREE')
      assert.equal(await dots.isDisabled(), true)
      await view.locator('[data-testid="git-diff-pane"]').waitFor()
      await shot('git-compare-three-dot')

      // HEAD against the working tree with one new file: stage it, then unstage it.
      writeFileSync(join(dir, 'new file.txt'), 'fresh\n')
      await view.locator('[data-testid="git-left-ref"]').fill('HEAD')
      await view.locator('[data-testid="git-right-ref"]').fill('WORKING_TREE')
      await view.locator('[data-testid="git-compare"]').click()
      await page.waitForFunction(() => [...document.querySelectorAll('.pv-view:not([style*="none"]) [data-testid="git-file"]')].some((e) => e.textContent === 'new file.txt'))
      const row = view.locator('[data-testid="git-files"] li[data-path="new file.txt"]')
      await row.locator('[data-testid="git-stage"]').click()
      await view.locator('[data-testid="git-stage-dialog"]').waitFor()
      await view.locator('[data-testid="git-stage-confirm"]').click()
      await view.locator('[data-testid="git-stage-dialog"]').waitFor({ state: 'detached' })
      await row.locator('[data-testid="git-unstage"]').waitFor()
      assert.equal(git('status', '--porcelain', '--', 'new file.txt'), 'A  "new file.txt"\n')
      await row.locator('[data-testid="git-unstage"]').click()
      await view.locator('[data-testid="git-stage-confirm"]').click()
      await row.locator('[data-testid="git-stage"]').waitFor()
      assert.equal(git('status', '--porcelain', '--', 'new file.txt'), '?? "new file.txt"\n')

      // Commit search in the repository scope goes to git: Enter searches at once.
      await view.locator('[data-testid="git-commits-tab"]').click()
      // The search field is one line high: the list starts right below it.
      const gap = await view.locator('[data-testid="git-commit-search"]').evaluate((el) => {
        const list = el.closest('aside').querySelector('[data-testid="git-commits"]')
        return { field: el.getBoundingClientRect().height, below: list.getBoundingClientRect().top - el.getBoundingClientRect().bottom }
      })
      assert.ok(gap.field < 40 && gap.below < 60, JSON.stringify(gap))
      await view.locator('[data-testid="git-commit-search"]').fill('MAIN WORK')
      await view.locator('[data-testid="git-commit-search"]').press('Enter')
      await page.waitForFunction(() => /main work/.test(document.querySelector('.pv-view:not([style*="none"]) [data-testid="git-commits"]')?.textContent ?? '')
        && !/feature work/.test(document.querySelector('.pv-view:not([style*="none"]) [data-testid="git-commits"]')?.textContent ?? ''))
      await view.locator('.git-tabs button').first().click()

      // Same reference on both sides: nothing to compare, and no patch to export.
      await view.locator('[data-testid="git-right-ref"]').fill('HEAD')
      await view.locator('[data-testid="git-compare"]').click()
      await view.locator('[data-testid="git-no-changes"]').waitFor()
      const patch = await page.evaluate(([d]) => window.__PARAVONIX_INTERNALS__.invoke('export_git_diff_patch_cmd', { repoRoot: d, leftRef: 'HEAD', rightRef: 'HEAD' }), [dir])
      assert.equal(patch, '')
      await view.locator('[data-testid="git-export-patch"]').click()
      await shot('git-compare-no-changes')
    } finally {
      rmSync(dir, { recursive: true, force: true })
    }
  },
})

const visibleView = (page) => page.locator('.pv-view:visible [data-testid="git-compare-view"]')
const appDialog = (page) => page.locator('.pv-app-dialog')

nativeCases.push({
  name: 'native git: a start with --kind git <repo> main...feature opens the three-dot view with a diff',
  async run({ page, shot }) {
    const { dir } = fixtureRepo()
    let second = null
    try {
      // Its own program, started the way run.sh starts it, with its own workspace and display.
      second = await startNative(process.env.PARAVONIX_NATIVE_BIN, nativePolicy, {}, ['--kind', 'git', dir, 'main...feature'])
      await page.goto(second.url)
      await page.waitForSelector('.pv-shell')
      const view = visibleView(page)
      await view.waitFor()
      await page.waitForFunction(() => [...document.querySelectorAll('.pv-view:not([style*="none"]) [data-testid="git-file"]')].map((e) => e.textContent).join() === 'a.txt,b.txt')
      assert.equal((await view.locator('[data-testid="git-three-dot"]').textContent()).trim(), 'A...B')
      assert.equal(await view.locator('[data-testid="git-left-ref"]').inputValue(), 'main')
      assert.equal(await view.locator('[data-testid="git-right-ref"]').inputValue(), 'feature')
      const pane = view.locator('[data-testid="git-diff-pane"]')
      await pane.locator('[data-test="rp-row"]').first().waitFor()
      assert.match(await pane.textContent(), /TWO/)
      assert.match(await pane.textContent(), /Merge Base \([0-9a-f]{7}\)/)
      await shot('git-launch-kind-git')
    } finally {
      second?.stop()
      rmSync(dir, { recursive: true, force: true })
    }
  },
})

nativeCases.push({
  name: 'native git: edit and save the working-tree side, checkout from the menu, revision viewer restore',
  async run({ page, shot }) {
    const { dir, git } = fixtureRepo()
    const file = join(dir, 'src/deep/inner/a.txt')
    try {
      git('checkout', '-q', 'feature')
      writeFileSync(file, 'one\nTWO\nthree\nfour\n')
      await page.click('.pv-topbar-mid [data-kind="gitCompare"]')
      const view = visibleView(page)
      await view.waitFor()
      await view.locator('[data-testid="git-repo"]').fill(dir)
      await view.locator('[data-testid="git-repo"]').press('Enter')
      // A dirty tree opens HEAD against the working tree, where the right side can be edited.
      await view.locator('[data-testid="git-files"] li[data-path="src/deep/inner/a.txt"]').waitFor()
      const pane = view.locator('[data-testid="git-diff-pane"]')
      await pane.locator('[data-test="rp-hunk"]').first().click()
      await pane.getByText('● Unsaved').first().waitFor()
      // Another compare with unsaved edits asks first; refused, the edit stays.
      await view.locator('[data-testid="git-compare"]').click()
      await appDialog(page).waitFor()
      assert.match(await appDialog(page).textContent(), /unsaved edits in the working tree file/)
      await appDialog(page).locator('[data-act="cancel"]').click()
      await pane.getByTitle('Save right file (Ctrl+S)').click()
      await page.waitForFunction(() => !document.querySelector('.pv-view:not([style*="none"]) [data-testid="git-diff-pane"]')?.textContent?.includes('● Unsaved'))
      assert.equal(readFileSync(file, 'utf8'), 'one\nTWO\nthree\n')
      await view.locator('[data-testid="git-no-changes"]').waitFor()

      // Checkout the left (main) version of a file from the context menu, after the danger confirmation.
      await view.locator('[data-testid="git-left-ref"]').fill('main')
      await view.locator('[data-testid="git-right-ref"]').fill('feature')
      const dots = view.locator('[data-testid="git-three-dot"]')
      if ((await dots.textContent()).trim() === 'A...B') await dots.click()
      else await view.locator('[data-testid="git-compare"]').click()
      const row = view.locator('[data-testid="git-files"] li[data-path="src/deep/inner/a.txt"]')
      await row.waitFor()
      await row.click({ button: 'right' })
      await view.locator('[data-testid="git-checkout-left"]').click()
      await appDialog(page).waitFor()
      assert.match(await appDialog(page).textContent(), /Confirm Checkout Overwrite/)
      await appDialog(page).locator('[data-act="confirm"]').click()
      // git replaces the file by removing it first: a read in between finds nothing, which is not an answer yet.
      const readNow = () => { try { return readFileSync(file, 'utf8') } catch { return null } }
      for (let i = 0; i < 600 && readNow() !== 'one\ntwo\n'; i++) await page.waitForTimeout(50)
      assert.equal(readFileSync(file, 'utf8'), 'one\ntwo\n')

      // The revision viewer of the feature commit, found through the file history, restores that version.
      await row.locator('[data-testid="git-file"]').click()
      await pane.getByTitle(/history/i).first().click()
      const hist = view.locator('[data-testid="git-history"] li[data-hash]')
      await hist.first().waitFor()
      await hist.filter({ hasText: 'feature work' }).locator('[data-testid="git-open-revision"]').click()
      await view.locator('[data-testid="git-revision-text"]').waitFor()
      await view.locator('[data-testid="git-revision-find"]').fill('t')
      await page.waitForFunction(() => document.querySelector('.pv-view:not([style*="none"]) [data-testid="git-revision-count"]')?.textContent === '2')
      await shot('git-revision-viewer')
      await view.locator('[data-testid="git-revision-restore"]').click()
      await appDialog(page).waitFor()
      assert.match(await appDialog(page).textContent(), /Restore Working-Tree File/)
      await appDialog(page).locator('[data-act="confirm"]').click()
      await view.locator('[data-testid="git-revision"]').waitFor({ state: 'detached' })
      assert.equal(readFileSync(file, 'utf8'), 'one\nTWO\nthree\n')
    } finally {
      rmSync(dir, { recursive: true, force: true })
    }
  },
})
