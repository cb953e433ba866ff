import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import FolderMergeView from '../src/views/folderMerge/FolderMergeView.vue'
import { currentLocale } from '../src/i18n'

type W = Record<string, unknown>
afterEach(() => { delete (window as unknown as W).__PARAVONIX_INTERNALS__ })

// Mounting compiles and renders components: seconds, not milliseconds, on a busy machine.
describe('FolderMergeView after a failed compare', { timeout: 30_000 }, () => {
  it('keeps the error in the view and the status line until the next compare, and is not left busy', async () => {
    currentLocale.value = 'en-US'
    const pending: Array<{ resolve: (v: unknown) => void; reject: (e: unknown) => void }> = []
    const invoke = vi.fn((name: string) => {
      if (name === 'compare_folders_three_way_cmd') return new Promise((resolve, reject) => pending.push({ resolve, reject }))
      return Promise.reject(new Error(`Command ${name} not found`))
    })
    ;(window as unknown as W).__PARAVONIX_INTERNALS__ = { invoke, key: 'K' }
    const w = mount(FolderMergeView, { props: { kind: 'folderMerge', leftPath: '/l', basePath: '/b', rightPath: '/r' }, attachTo: document.body })
    await flushPromises()
    expect(pending).toHaveLength(1)
    pending[0].reject(new Error('IO 错误: 无法读取目录 / Cannot read folder: /b: Permission denied'))
    await flushPromises()
    const failed = 'Cannot read folder: /b: Permission denied'
    expect(w.find('[data-test="merge-error"]').text()).toBe(failed)
    expect(w.emitted('status')?.at(-1)).toEqual([failed])
    expect(w.emitted('notify')?.at(-1)).toEqual([failed, 'error'])
    expect(w.text()).not.toContain('Comparing...')
    expect(w.find('[data-test="merge-compare"]').attributes('disabled')).toBeUndefined()
    await w.find('[data-test="merge-compare"]').trigger('click')
    await flushPromises()
    expect(pending).toHaveLength(2)
    expect(w.find('[data-test="merge-error"]').exists()).toBe(false)
    w.unmount()
  })
})
