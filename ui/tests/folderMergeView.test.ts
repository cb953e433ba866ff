import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import FolderMergeView from '../src/views/folderMerge/FolderMergeView.vue'
import { currentDialog } from '../src/core/dialogs'
import { currentLocale } from '../src/i18n'

type W = Record<string, unknown>
afterEach(() => { delete (window as unknown as W).__PARAVONIX_INTERNALS__ })
beforeEach(() => { currentLocale.value = 'en-US' })

const side = (root: string, rel: string) => ({ fullPath: `${root}/${rel}`, size: 3, modifiedMs: 0, isDir: false })
function planOf(names: string[], status = 'changedLeft') {
  const entries = names.map((n) => ({ relPath: n, name: n, parentRel: '', depth: 0, isDir: false, status, action: 'takeLeft', left: side('/l', n), base: side('/b', n), right: side('/r', n), isText: true }))
  const stats = { totalFiles: names.length, unchanged: 0, changedLeft: names.length, changedRight: 0, changedBothSame: 0, conflicts: 0, addedLeft: 0, addedRight: 0, addedBothSame: 0, deletedLeft: 0, deletedRight: 0, deletedBoth: 0, autoMergeableConflicts: 0, elapsedMs: 5 }
  return { leftRoot: '/l', baseRoot: '/b', rightRoot: '/r', entries, stats, permanentDelete: false }
}

function fakeHost() {
  const pending: Array<(v: unknown) => void> = []
  const merges: Array<Record<string, unknown>> = []
  const invoke = vi.fn((name: string, args: Record<string, unknown>) => {
    if (name === 'compare_folders_three_way_cmd') return new Promise((resolve) => pending.push(resolve))
    if (name === 'execute_folder_merge_cmd') {
      merges.push(args)
      return Promise.resolve({ outputRoot: '/o', writtenFiles: 1, autoMergedFiles: 0, deletedItems: 0, createdDirs: 0, skippedItems: 1, bytesWritten: 3, conflicts: [], errors: ['写入: x / write failed'] })
    }
    return Promise.reject(new Error(`Command ${name} not found`))
  })
  ;(window as unknown as W).__PARAVONIX_INTERNALS__ = { invoke, key: 'K' }
  return { pending, merges }
}
const actionOf = (w: ReturnType<typeof mount>, rel: string) => w.find(`[data-rel="${rel}"]`).attributes('data-action')
async function choose(w: ReturnType<typeof mount>, rel: string, action: string) {
  await w.find(`[data-rel="${rel}"] [data-test="merge-action"]`).trigger('click')
  await w.find(`[data-test="action-menu"] [data-value="${action}"]`).trigger('click')
}

// Mounting compiles and renders components: seconds, not milliseconds, on a busy machine.
describe('FolderMergeView', { timeout: 30_000 }, () => {
  it('shows the newest compare, asks before dropping overrides, keeps them over a quiet refresh', async () => {
    const { pending } = fakeHost()
    const w = mount(FolderMergeView, { props: { kind: 'folderMerge', leftPath: '/l', basePath: '/b', rightPath: '/r', refreshNonce: 0 }, attachTo: document.body })
    await flushPromises()
    await w.find('[data-test="merge-left"]').trigger('keydown', { key: 'Enter' })
    await flushPromises()
    expect(pending).toHaveLength(2)
    pending[1](planOf(['new.txt', 'b.txt']))
    pending[0](planOf(['old.txt']))
    await flushPromises()
    expect(w.findAll('[data-test="merge-row"]').map((r) => r.attributes('data-rel'))).toEqual(['new.txt', 'b.txt'])

    await choose(w, 'new.txt', 'skip')
    expect(actionOf(w, 'new.txt')).toBe('skip')
    expect(w.find('[data-test="merge-overrides"]').text()).toBe('1 override(s)')

    await w.find('[data-test="merge-compare"]').trigger('click')
    await flushPromises()
    expect(currentDialog.value?.message).toBe('1 manual merge action override(s) will be cleared on recompare. Continue?')
    currentDialog.value?.settle(false)
    await flushPromises()
    expect(pending).toHaveLength(2)

    await w.setProps({ refreshNonce: 1, refreshPaths: ['/b/new.txt'] })
    await flushPromises()
    expect(pending).toHaveLength(3)
    pending[2](planOf(['new.txt', 'b.txt']))
    await flushPromises()
    expect(actionOf(w, 'new.txt')).toBe('skip')
    expect(w.emitted('notify')?.at(-1)).toEqual(['File changed on disk — reloaded', 'info'])
    w.unmount()
  })

  it('merges the edited plan and reports errors as an error notice even with files written', async () => {
    const { pending, merges } = fakeHost()
    const w = mount(FolderMergeView, { props: { kind: 'folderMerge', leftPath: '/l', basePath: '/b', rightPath: '/r', outputPath: '/o' }, attachTo: document.body })
    await flushPromises()
    pending[0](planOf(['a.txt']))
    await flushPromises()
    await choose(w, 'a.txt', 'takeBase')
    await w.find('[data-test="merge-run"]').trigger('click')
    await flushPromises()
    expect(w.find('[data-test="merge-inplace"]').exists()).toBe(false)
    await w.find('[data-test="merge-confirm"]').trigger('click')
    await flushPromises()
    expect(merges[0].outputDir).toBe('/o')
    expect((merges[0].plan as { entries: Array<{ action: string }> }).entries[0].action).toBe('takeBase')
    expect(w.emitted('notify')?.at(-1)).toEqual(['Merge finished: 1 written (0 auto-merged), 0 deleted, 0 conflicts, 1 errors', 'error'])
    expect(w.find('[data-test="merge-report"]').text()).toContain('write failed')
    w.unmount()
  })

  it('shows why rows could not be read, on the rows, in the confirmation and in a result without a tick', async () => {
    const why = '无法读取目录 / Cannot read folder: /l/src: Permission denied (os error 13)'
    const pending: Array<(v: unknown) => void> = []
    const invoke = vi.fn((name: string) => {
      if (name === 'compare_folders_three_way_cmd') return new Promise((resolve) => pending.push(resolve))
      if (name === 'execute_folder_merge_cmd') {
        return Promise.resolve({ outputRoot: '/o', writtenFiles: 1, autoMergedFiles: 0, deletedItems: 0, createdDirs: 0, skippedItems: 2, bytesWritten: 3,
          conflicts: ['src', 'src/a.txt'].map((relPath) => ({ relPath, reason: why, leftPath: null, basePath: `/b/${relPath}`, rightPath: `/r/${relPath}`, outputPath: `/o/${relPath}`, isText: false })),
          errors: [] })
      }
      if (name === 'list_path_completions_cmd') return Promise.resolve([])
      return Promise.reject(new Error(`Command ${name} not found`))
    })
    ;(window as unknown as W).__PARAVONIX_INTERNALS__ = { invoke, key: 'K' }
    const w = mount(FolderMergeView, { props: { kind: 'folderMerge', leftPath: '/l', basePath: '/b', rightPath: '/r', outputPath: '/o' }, attachTo: document.body })
    await flushPromises()
    const plan = planOf(['keep.txt'])
    const unread = (relPath: string, isDir: boolean) => ({ relPath, name: relPath, parentRel: '', depth: 0, isDir, status: 'conflict', action: 'unresolved',
      left: isDir ? { ...side('/l', relPath), isDir } : null, base: side('/b', relPath), right: side('/r', relPath), isText: false, autoMergeable: false, detail: why })
    plan.entries.unshift(unread('src', true) as never, unread('src/a.txt', false) as never)
    pending[0](plan)
    await flushPromises()
    expect(w.find('[data-rel="src/a.txt"] [data-test="merge-row-reason"]').text()).toContain('Cannot read folder: /l/src')
    expect(w.find('[data-rel="keep.txt"] [data-test="merge-row-reason"]').exists()).toBe(false)
    await w.find('[data-test="merge-run"]').trigger('click')
    await flushPromises()
    expect(w.find('[data-test="merge-unread"]').text()).toBe('2 item(s) could not be read and will not be in the output: Cannot read folder: /l/src: Permission denied (os error 13)')
    await w.find('[data-test="merge-confirm"]').trigger('click')
    await flushPromises()
    const mark = w.find('[data-test="merge-report-mark"]').text()
    expect(mark).not.toContain('✓')
    expect(mark).toContain('⚠')
    expect(w.find('[data-test="merge-report-unread"]').text()).toBe('Could not be read 2')
    expect(w.find('[data-test="merge-report"]').text()).toContain('Cannot read folder: /l/src')
    expect(w.emitted('notify')?.at(-1)?.[1]).toBe('error')
    w.unmount()
  })
})
