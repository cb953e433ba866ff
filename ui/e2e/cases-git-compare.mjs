// Git compare against the real native side on a repository made here: the three-dot rule, the compact tree,
// staging and unstaging through the dialog (checked with git status), the empty-patch notice, and a screenshot.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdtempSync, mkdirSync, writeFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { nativeCases } from './cases-native.mjs'

const env = { ...process.env, GIT_AUTHOR_NAME: 'E2E', GIT_AUTHOR_EMAIL: 'e@example.com', GIT_COMMITTER_NAME: 'E2E', GIT_COMMITTER_EMAIL: 'e@example.com' }

function fixtureRepo() {
  const dir = mkdtempSync(join(tmpdir(), 'pv-git-e2e-'))
  const git = (...a) => execFileSync('git', a, { cwd: dir, env }).toString()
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
  git('commit', '-q', '-m', 'feature work')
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
