import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import GitCompareView from '../src/views/gitCompare/GitCompareView.vue'
import { currentDialog } from '../src/core/dialogs'
import { currentLocale } from '../src/i18n'

type W = Record<string, unknown>
type Args = Record<string, unknown>
afterEach(() => { delete (window as unknown as W).__PARAVONIX_INTERNALS__; currentDialog.value?.settle(false) })

const commit = (n: number) => ({ hash: String(n).repeat(40), shortHash: String(n).repeat(7), author: 'A', date: '2024-01-01 00:00', subject: `c${n}` })
const info = { repoRoot: '/repo', currentBranch: 'main', headShortSha: '1111111', isDirty: true, localBranches: ['main'], remoteBranches: [],
  tags: [], commits: [commit(1), commit(2)], stashes: [], conflictFiles: [] as string[] }
const stats = (n: number) => ({ totalFiles: n, added: 0, modified: n, deleted: 0, renamed: 0, typeChanged: 0, totalAdditions: 1, totalDeletions: 1 })
const doc = (content: string, extra: Args = {}) => ({ path: 'x', fileName: 'x', content, encoding: 'GBK', hasBom: true, lineEnding: 'CRLF',
  byteSize: content.length, lineCount: 1, language: '', isBinary: false, readOnly: false, ...extra })
const renamed = { path: 'new.txt', oldPath: 'old.txt', status: 'renamed', additions: 1, deletions: 1, isBinary: false }

// A fake native side; `answers` overrides single commands, every call is recorded.
function fakeHost(answers: Record<string, (a: Args) => unknown> = {}) {
  const calls: Array<[string, Args]> = []
  const invoke = vi.fn(async (name: string, args: Args) => {
    calls.push([name, args])
    if (answers[name]) return answers[name]!(args)
    switch (name) {
      case 'inspect_git_repo_cmd': return info
      case 'get_git_status_entries_cmd': return []
      case 'compare_git_refs_cmd': return { repoRoot: '/repo', leftRef: args.leftRef, rightRef: args.rightRef, files: [renamed], commits: [], stats: stats(1), mergeBase: null, requestedLeftRef: null }
      case 'read_git_file_content_cmd': return doc(`${args.gitRef}:${args.relPath}`)
      case 'get_git_file_history_cmd': return [commit(2)]
      case 'checkout_git_file_cmd': case 'stage_git_file_cmd': return null
      case 'save_text_file_cmd': return {}
      default: throw new Error(`Command ${name} not found`)
    }
  })
  ;(window as unknown as W).__PARAVONIX_INTERNALS__ = { invoke, key: 'K' }
  return { calls, named: (n: string) => calls.filter((c) => c[0] === n).map((c) => c[1]) }
}

const mountView = () => mount(GitCompareView, { props: { leftPath: '/repo' }, attachTo: document.body, global: { stubs: { RibbonDiffPane: true } } })
async function answerDialog(ok: boolean) {
  await flushPromises()
  expect(currentDialog.value).not.toBeNull()
  const d = currentDialog.value!
  d.settle(ok)
  await flushPromises()
  return d
}

// Mounting compiles and renders components: seconds, not milliseconds, on a busy machine.
describe('GitCompareView', { timeout: 30_000 }, () => {
  it('reads a renamed file under its old name on the left and saves the edited working file in its own encoding', async () => {
    currentLocale.value = 'en-US'
    const host = fakeHost()
    const w = mountView()
    await flushPromises()
    expect(host.named('read_git_file_content_cmd')).toEqual([
      { repoRoot: '/repo', gitRef: 'HEAD', relPath: 'old.txt' }, { repoRoot: '/repo', gitRef: 'WORKING_TREE', relPath: 'new.txt' }])
    const pane = w.findComponent({ name: 'RibbonDiffPane' })
    expect(pane.props('rightEditable')).toBe(true)
    pane.vm.$emit('update:rightText', 'edited')
    await flushPromises()
    expect(w.emitted('dirty-change')?.at(-1)).toEqual([true])

    // A compare with unsaved edits asks first; refused, nothing is called.
    const before = host.calls.length
    await w.find('[data-testid="git-compare"]').trigger('click')
    await answerDialog(false)
    expect(host.calls.length).toBe(before)

    pane.vm.$emit('save-right')
    await flushPromises()
    expect(host.named('save_text_file_cmd')).toEqual([{ path: '/repo/new.txt', content: 'edited', encoding: 'GBK', lineEnding: 'CRLF', withBom: true }])
    expect(w.emitted('dirty-change')?.at(-1)).toEqual([false])
    expect(host.named('inspect_git_repo_cmd').length).toBe(2)
    expect(host.named('compare_git_refs_cmd').length).toBe(2)
    w.unmount()
  })

  it('shows the old name at a revision where the new one is empty, and restores under it', async () => {
    currentLocale.value = 'en-US'
    const host = fakeHost({
      read_git_file_content_cmd: (a) => (a.gitRef === commit(2).hash ? doc(a.relPath === 'old.txt' ? 'old body' : '') : doc('now')),
    })
    const w = mountView()
    await flushPromises()
    w.findComponent({ name: 'RibbonDiffPane' }).vm.$emit('toggle-history')
    await flushPromises()
    await w.find('[data-testid="git-open-revision"]').trigger('click')
    await flushPromises()
    expect(w.find('[data-testid="git-revision-text"]').text()).toBe('old body')
    expect(w.find('[data-testid="git-revision"] h3').text()).toContain('old.txt')
    await w.find('[data-testid="git-revision-restore"]').trigger('click')
    const d = await answerDialog(true)
    expect(d.title).toBe('Restore Working-Tree File')
    expect(d.message).toContain('2222222')
    expect(host.named('checkout_git_file_cmd')).toEqual([{ repoRoot: '/repo', sourceRef: commit(2).hash, relPath: 'old.txt' }])
    expect(w.find('[data-testid="git-revision"]').exists()).toBe(false)
    w.unmount()
  })

  it('views a history snapshot against the parent, tolerating a missing parent', async () => {
    currentLocale.value = 'en-US'
    const host = fakeHost({
      read_git_file_content_cmd: (a) => { if (String(a.gitRef).endsWith('^')) throw new Error('no parent'); return doc('body') },
    })
    const w = mountView()
    await flushPromises()
    const pane = w.findComponent({ name: 'RibbonDiffPane' })
    pane.vm.$emit('toggle-history')
    await flushPromises()
    await w.find('[data-testid="git-view-file-diff"]').trigger('click')
    await flushPromises()
    expect(host.named('read_git_file_content_cmd').slice(-2).map((a) => a.gitRef)).toEqual([`${commit(2).hash}^`, commit(2).hash])
    expect([pane.props('leftText'), pane.props('rightText'), pane.props('rightEditable')]).toEqual(['', 'body', false])
    expect(pane.props('leftLabel')).toBe('2222222^ · old.txt')
    await w.find('[data-testid="git-leave-snapshot"]').trigger('click')
    await flushPromises()
    expect(host.named('read_git_file_content_cmd').at(-1)!.gitRef).toBe('WORKING_TREE')
    w.unmount()
  })

  it('checks out the left version of a rename under its old path only after the danger confirmation', async () => {
    currentLocale.value = 'en-US'
    const host = fakeHost()
    const w = mountView()
    await flushPromises()
    const row = () => w.find('[data-testid="git-files"] li[data-path="new.txt"]')
    await row().trigger('contextmenu')
    expect(w.find('[data-testid="git-checkout-right"]').exists()).toBe(false)
    await w.find('[data-testid="git-checkout-left"]').trigger('click')
    const refused = await answerDialog(false)
    expect(refused.title).toBe('Confirm Checkout Overwrite')
    expect(host.named('checkout_git_file_cmd')).toEqual([])
    await row().trigger('contextmenu')
    await w.find('[data-testid="git-checkout-left"]').trigger('click')
    await answerDialog(true)
    expect(host.named('checkout_git_file_cmd')).toEqual([{ repoRoot: '/repo', sourceRef: 'HEAD', relPath: 'old.txt' }])
    w.unmount()
  })

  it('drops a slow compare answered after a newer one', async () => {
    currentLocale.value = 'en-US'
    let release: (v: unknown) => void = () => {}
    let n = 0
    const file = (path: string) => ({ path, oldPath: null, status: 'modified', additions: 1, deletions: 0, isBinary: false })
    const res = (path: string) => ({ repoRoot: '/repo', leftRef: 'HEAD', rightRef: 'WORKING_TREE', files: [file(path)], commits: [], stats: stats(1), mergeBase: null, requestedLeftRef: null })
    fakeHost({ compare_git_refs_cmd: () => (++n === 2 ? new Promise((r) => { release = () => r(res('slow.txt')) }) : res(n === 1 ? 'first.txt' : 'fast.txt')) })
    const w = mountView()
    await flushPromises()
    // The compare button waits for its answer; Enter in a reference field asks again meanwhile.
    await w.find('[data-testid="git-compare"]').trigger('click')
    await flushPromises()
    await w.find('[data-testid="git-left-ref"]').trigger('keydown', { key: 'Enter' })
    await flushPromises()
    release(null)
    await flushPromises()
    expect(w.findAll('[data-testid="git-file"]').map((e) => e.text())).toEqual(['fast.txt'])
    w.unmount()
  })

  it('asks before marking a file with conflict markers resolved', async () => {
    currentLocale.value = 'en-US'
    const host = fakeHost({
      inspect_git_repo_cmd: () => ({ ...info, conflictFiles: ['c.txt', 'x/.git/hooks'] }),
      read_text_file_cmd: () => ({ content: 'a\n<<<<<<< ours\nb\n=======\nc\n>>>>>>> theirs\n' }),
    })
    const w = mountView()
    await flushPromises()
    await w.find('.git-conflict[data-path="x/.git/hooks"] [data-testid="git-mark-resolved"]').trigger('click')
    await flushPromises()
    expect(currentDialog.value).toBeNull()
    expect(w.emitted('notify')?.at(-1)?.[1]).toBe('error')
    await w.find('.git-conflict[data-path="c.txt"] [data-testid="git-mark-resolved"]').trigger('click')
    await answerDialog(false)
    expect(host.named('stage_git_file_cmd')).toEqual([])
    await w.find('.git-conflict[data-path="c.txt"] [data-testid="git-mark-resolved"]').trigger('click')
    await answerDialog(true)
    expect(host.named('stage_git_file_cmd')).toEqual([{ repoRoot: '/repo', relPath: 'c.txt' }])
    w.unmount()
  })

  it('sets a commit card on one side, offers presets, opens a standalone tab and applies the difftool settings', async () => {
    currentLocale.value = 'en-US'
    const host = fakeHost({ configure_git_external_tool_cmd: () => 'git config --global diff.tool paravonix' })
    const w = mountView()
    await flushPromises()
    expect(w.findAll('.git-presets button').map((b) => b.text())).toEqual(
      ['HEAD ⇄ Working Tree', 'HEAD ⇄ Index', 'Index ⇄ Working Tree', 'HEAD~1 ⇄ HEAD'])
    await w.find('[data-testid="git-commits-tab"]').trigger('click')
    await w.find('[data-testid="git-commits"] li[data-hash="2222222"] [data-testid="git-set-left"]').trigger('click')
    await flushPromises()
    expect(host.named('compare_git_refs_cmd').at(-1)).toEqual({ repoRoot: '/repo', leftRef: '2222222', rightRef: 'WORKING_TREE' })
    expect(w.emitted('update-paths')?.at(-1)).toEqual(['/repo', '2222222..WORKING_TREE'])

    await w.find('.git-tabs button').trigger('click')
    await w.find('[data-testid="git-files"] li[data-path="new.txt"]').trigger('contextmenu')
    await w.find('[data-testid="git-menu-standalone"]').trigger('click')
    expect(w.emitted('open-tab')?.at(-1)).toEqual(['textCompare', 'git::/repo::2222222::old.txt', '/repo/new.txt', 'new.txt (2222222 ⇄ Working Tree)'])

    await w.find('[data-testid="git-difftool"]').trigger('click')
    await w.find('[data-testid="git-difftool-exe"]').setValue('/opt/pv/paravonix')
    expect(w.find('[data-testid="git-difftool-preview"]').text()).toContain(`'"/opt/pv/paravonix" -- "$LOCAL" "$REMOTE"'`)
    await w.find('[data-testid="git-difftool-apply"]').trigger('click')
    await flushPromises()
    expect(host.named('configure_git_external_tool_cmd')).toEqual([{ exePath: '/opt/pv/paravonix' }])
    expect(w.find('[data-testid="git-difftool-answer"]').text()).toBe('git config --global diff.tool paravonix')
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    await flushPromises()
    expect(w.find('[data-testid="git-difftool-dialog"]').exists()).toBe(false)
    w.unmount()
  })
  it('has the native side write the exported patch, so the file keeps git\'s bytes', async () => {
    currentLocale.value = 'en-US'
    const host = fakeHost({
      export_git_diff_patch_cmd: () => 'diff --git a/x b/x\n+caf\uFFFD\n',
      save_file_dialog_cmd: () => '/out/x.patch',
      save_git_diff_patch_cmd: (a) => a.path,
    })
    const w = mountView()
    await flushPromises()
    await w.find('[data-testid="git-export-patch"]').trigger('click')
    await flushPromises()
    expect(host.named('save_git_diff_patch_cmd')).toEqual([{ repoRoot: '/repo', leftRef: 'HEAD', rightRef: 'WORKING_TREE', path: '/out/x.patch' }])
    expect(host.named('write_report_file_cmd')).toEqual([])
    w.unmount()
  })
})
