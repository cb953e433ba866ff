import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import FolderSyncView from '../src/views/folderSync/FolderSyncView.vue'
import { currentDialog } from '../src/core/dialogs'
import { currentLocale } from '../src/i18n'

type W = Record<string, unknown>
afterEach(() => { delete (window as unknown as W).__PARAVONIX_INTERNALS__ })
beforeEach(() => { currentLocale.value = 'en-US' })

const planOf = (leftRoot: string, rightRoot: string, rels: string[]) => ({
  preset: 'mirrorLeftToRight', leftRoot, rightRoot,
  items: rels.map((r) => ({ relPath: r, isDir: false, action: r.startsWith('del') ? 'deleteRight' : 'copyLeftToRight', enabled: true, size: 4, reason: '' })),
  copyToRightCount: rels.filter((r) => !r.startsWith('del')).length, copyToLeftCount: 0, deleteLeftCount: 0,
  deleteRightCount: rels.filter((r) => r.startsWith('del')).length, conflictCount: 0, totalTransferBytes: 8,
})

// Plans are answered in the order the test releases them.
function fakeHost() {
  const pending: Array<{ args: Record<string, unknown>; resolve: (v: unknown) => void; reject: (e: unknown) => void }> = []
  const calls: Array<[string, Record<string, unknown>]> = []
  const invoke = vi.fn((name: string, args: Record<string, unknown>) => {
    calls.push([name, args])
    if (name === 'load_session_store_cmd') return Promise.resolve({ preferences: { permanentDelete: false, confirmBeforeDelete: false, timestampToleranceSecs: 2 } })
    if (name === 'plan_folder_sync_cmd') return new Promise((resolve, reject) => pending.push({ args, resolve, reject }))
    if (name === 'execute_folder_sync_cmd') return Promise.resolve({ copiedFiles: 1, deletedItems: 0, skippedItems: 1, bytesTransferred: 4, errors: [] })
    return Promise.reject(new Error(`Command ${name} not found`))
  })
  ;(window as unknown as W).__PARAVONIX_INTERNALS__ = { invoke, key: 'K' }
  return { pending, calls }
}
const rels = (w: ReturnType<typeof mount>) => w.findAll('[data-test="sync-row"]').map((r) => r.attributes('data-rel'))

// Mounting compiles and renders components: seconds, not milliseconds, on a busy machine.
describe('FolderSyncView', { timeout: 30_000 }, () => {
  it('shows only the newest of two plans, and a failed plan for other roots clears the table', async () => {
    const { pending } = fakeHost()
    const w = mount(FolderSyncView, { props: { kind: 'folderSync', leftPath: '/l', rightPath: '/r' }, attachTo: document.body })
    await flushPromises()
    // The button waits for the running plan; Enter in a path field does not.
    expect(w.find('[data-test="sync-preview"]').attributes('disabled')).toBeDefined()
    await w.find('[data-test="sync-left"]').trigger('keydown', { key: 'Enter' })
    await flushPromises()
    expect(pending).toHaveLength(2)
    pending[1].resolve(planOf('/l', '/r', ['new.txt']))
    await flushPromises()
    pending[0].resolve(planOf('/l', '/r', ['old.txt']))
    await flushPromises()
    expect(rels(w)).toEqual(['new.txt'])
    expect(w.emitted('status')?.at(-1)).toEqual(['Sync preview ready: 1 planned action(s)'])

    await w.find('[data-test="sync-preview"]').trigger('click')
    await flushPromises()
    pending[2].reject(new Error('IO 错误: 读取失败 / read failed'))
    await flushPromises()
    expect(rels(w)).toEqual(['new.txt'])
    expect(w.emitted('notify')?.at(-1)).toEqual(['read failed', 'error'])
    // The failure stays in the view and the status line; the preview button is free again.
    expect(w.find('[data-test="sync-error"]').text()).toBe('read failed')
    expect(w.emitted('status')?.at(-1)).toEqual(['read failed'])
    expect(w.find('[data-test="sync-preview"]').attributes('disabled')).toBeUndefined()

    await w.find('[data-test="sync-right"]').setValue('/other')
    await w.find('[data-test="sync-preview"]').trigger('click')
    await flushPromises()
    expect(w.find('[data-test="sync-error"]').exists()).toBe(false)
    pending[3].reject(new Error('not a folder'))
    await flushPromises()
    expect(w.find('[data-test="sync-table"]').exists()).toBe(false)
    expect(w.find('[data-test="sync-error"]').text()).toBe('not a folder')
    w.unmount()
  })

  it('keeps an unticked deletion over a quiet re-plan and sends it disabled with the permanent flag', async () => {
    const { pending, calls } = fakeHost()
    const w = mount(FolderSyncView, { props: { kind: 'folderSync', leftPath: '/l', rightPath: '/r', refreshNonce: 0, refreshPaths: [] }, attachTo: document.body })
    await flushPromises()
    pending[0].resolve(planOf('/l', '/r', ['a.txt', 'del.txt']))
    await flushPromises()
    await w.find('[data-rel="del.txt"] [data-test="sync-tick"]').setValue(false)
    expect(w.find('[data-test="sync-now"]').text()).toContain('(1)')

    await w.setProps({ refreshNonce: 1, refreshPaths: ['/unrelated/x'] })
    await flushPromises()
    expect(pending).toHaveLength(1)
    await w.setProps({ refreshNonce: 2, refreshPaths: ['/r/del.txt'] })
    await flushPromises()
    expect(pending).toHaveLength(2)
    pending[1].resolve(planOf('/l', '/r', ['a.txt', 'del.txt', 'b.txt']))
    await flushPromises()
    expect(w.emitted('notify')?.at(-1)).toEqual(['File changed on disk — reloaded', 'info'])
    expect(w.find('[data-rel="del.txt"] [data-test="sync-tick"]').element).toHaveProperty('checked', false)
    expect(w.find('[data-test="sync-now"]').text()).toContain('(2)')

    await w.find('[data-test="sync-permanent"]').setValue(true)
    expect(w.find('[data-test="sync-delete-mode"]').text()).toBe('Delete: Permanent')
    await w.find('[data-test="sync-now"]').trigger('click')
    await flushPromises()
    const exec = calls.find(([n]) => n === 'execute_folder_sync_cmd')![1]
    expect(exec.permanentDelete).toBe(true)
    expect((exec.items as Array<{ relPath: string; enabled: boolean }>).map((i) => [i.relPath, i.enabled])).toEqual([['a.txt', true], ['del.txt', false], ['b.txt', true]])
    expect(w.emitted('notify')?.some(([t, l]) => l === 'success' && /^Sync done: copied 1 file/.test(t as string))).toBe(true)
    w.unmount()
  })

  it('asks before a deletion even with confirmation off, and a cancel runs nothing', async () => {
    const { pending, calls } = fakeHost()
    const w = mount(FolderSyncView, { props: { kind: 'folderSync', leftPath: '/l', rightPath: '/r', permanentDelete: false, confirmBeforeDelete: false }, attachTo: document.body })
    await flushPromises()
    pending[0].resolve(planOf('/l', '/r', ['del.txt']))
    await flushPromises()
    await w.find('[data-test="sync-now"]').trigger('click')
    await flushPromises()
    expect(currentDialog.value?.message).toBe('Execute the following folder sync actions?\n• L → R: 0   |   R → L: 0\n• Delete Left: 0   |   Delete Right: 1 (Move to OS Recycle Bin / Trash)')
    expect(currentDialog.value?.danger).toBe(false)
    currentDialog.value?.settle(false)
    await flushPromises()
    expect(calls.some(([n]) => n === 'execute_folder_sync_cmd')).toBe(false)
    w.unmount()
  })
})
