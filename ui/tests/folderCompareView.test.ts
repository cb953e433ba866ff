import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import FolderCompareView from '../src/views/folderCompare/FolderCompareView.vue'
import { currentLocale } from '../src/i18n'

// The in-page engine's compare, held so a test can report progress through the hooks the view gives it.
const engineRuns: Array<{ hooks: { signal?: AbortSignal; onScanProgress?: (n: number, root: string, k: number) => void; onProgress?: (d: number, t: number, rel: string) => void } }> = []
vi.mock('../src/engine/webEngine', async (original) => ({
  ...(await original<Record<string, unknown>>()),
  compareFoldersWeb: vi.fn((_l: string, _r: string, _o: unknown, hooks: (typeof engineRuns)[number]['hooks']) => {
    engineRuns.push({ hooks })
    return new Promise(() => {})
  }),
}))

type W = Record<string, unknown>
afterEach(() => { delete (window as unknown as W).__PARAVONIX_INTERNALS__; document.body.innerHTML = '' })

const stats = { totalItems: 1, sameFiles: 0, diffFiles: 1, contentDiffFiles: 1, leftNewerFiles: 0, rightNewerFiles: 0, leftOrphanFiles: 0, rightOrphanFiles: 0, renamedFiles: 0, totalLeftBytes: 3, totalRightBytes: 3, elapsedMs: 1 }
function res(l: string, r: string, name: string) {
  return {
    leftRoot: l, rightRoot: r, leftIsArchive: false, rightIsArchive: false, stats,
    entries: [{ relPath: name, name, parentRel: '', depth: 0, isDir: false, isArchive: false, status: 'diff', contentDiff: true, diffChildCount: 0, detail: null,
      left: { fullPath: `${l}/${name}`, size: 3, modifiedMs: 1, isDir: false, isArchiveEntry: false, crc32: null },
      right: { fullPath: `${r}/${name}`, size: 3, modifiedMs: 1, isDir: false, isArchiveEntry: false, crc32: null } }],
  }
}

// Compare answers are held until the test releases them, so their order can be chosen.
function fakeHost() {
  const pending: Array<{ args: Record<string, unknown>; resolve: (v: unknown) => void; reject: (e: unknown) => void }> = []
  const invoke = vi.fn((name: string, args: Record<string, unknown>) => {
    if (name === 'compare_folders_cmd') return new Promise((resolve, reject) => pending.push({ args, resolve, reject }))
    if (name === 'load_session_store_cmd') return Promise.resolve({ preferences: {}, folderFilterPresets: [] })
    if (name === 'read_text_file_cmd') return Promise.resolve({ content: 'abc', isBinary: false })
    if (name === 'diff_texts_cmd') return Promise.resolve({ rows: [], stats: {} })
    return Promise.reject(new Error(`Command ${name} not found`))
  })
  ;(window as unknown as W).__PARAVONIX_INTERNALS__ = { invoke, key: 'K' }
  return { pending, invoke }
}
const rowNames = (w: ReturnType<typeof mount>) => w.findAll('[data-test="fc-row"]').map((r) => r.attributes('data-rel'))

// Mounting compiles and renders components: seconds, not milliseconds, on a busy machine.
describe('FolderCompareView', { timeout: 30_000 }, () => {
  it('keeps Compare disabled while one side is empty, and Enter sends nothing', async () => {
    currentLocale.value = 'en-US'
    const { invoke } = fakeHost()
    const w = mount(FolderCompareView, { props: { leftPath: '/a', rightPath: '' }, attachTo: document.body })
    await flushPromises()
    expect(w.find('[data-test="fc-compare"]').attributes('disabled')).toBeDefined()
    await w.find('[data-test="fc-left"]').trigger('keydown', { key: 'Enter' })
    expect(invoke.mock.calls.filter((c) => c[0] === 'compare_folders_cmd')).toEqual([])
    w.unmount()
  })

  it('ignores an answer that comes after Cancel or after a newer compare', async () => {
    currentLocale.value = 'en-US'
    const { pending } = fakeHost()
    const w = mount(FolderCompareView, { props: { leftPath: '/a', rightPath: '/b' }, attachTo: document.body })
    await flushPromises()
    expect(pending.length).toBe(1)
    await w.find('[data-test="fc-cancel"]').trigger('click')
    pending[0].resolve(res('/a', '/b', 'late.txt'))
    await flushPromises()
    expect(w.find('[data-test="fc-banner"]').exists()).toBe(false)
    await w.find('[data-test="fc-compare"]').trigger('click')
    await w.find('[data-test="fc-left"]').trigger('keydown', { key: 'Enter' })
    await flushPromises()
    pending[2].resolve(res('/a', '/b', 'newest.txt'))
    await flushPromises()
    pending[1].resolve(res('/a', '/b', 'older.txt'))
    await flushPromises()
    expect(rowNames(w)).toEqual(['newest.txt'])
    expect(w.emitted('notify')?.some((n) => n[0] === 'Cancelled folder scan')).toBe(true)
    w.unmount()
  })

  it('a failed compare of other roots clears the table; a failed re-compare of the same roots keeps it', async () => {
    currentLocale.value = 'en-US'
    const { pending } = fakeHost()
    const w = mount(FolderCompareView, { props: { leftPath: '/a', rightPath: '/b' }, attachTo: document.body })
    await flushPromises()
    pending[0].resolve(res('/a', '/b', 'x.txt'))
    await flushPromises()
    await w.find('[data-test="fc-compare"]').trigger('click')
    pending[1].reject(new Error('IO 错误: gone'))
    await flushPromises()
    expect(rowNames(w)).toEqual(['x.txt'])
    await w.find('[data-test="fc-right"]').setValue('/c')
    await w.find('[data-test="fc-compare"]').trigger('click')
    pending[2].reject(new Error('文件或目录不存在: /c'))
    await flushPromises()
    expect(w.find('[data-test="fc-empty"]').exists()).toBe(true)
    expect(w.emitted('notify')?.filter((n) => n[1] === 'error').map((n) => n[0])).toEqual(['I/O error: gone', 'File or folder not found: /c'])
    w.unmount()
  })

  it('shows what could not be read: an unreadable root as the compare\'s error, an unreadable folder in the banner', async () => {
    currentLocale.value = 'en-US'
    const { pending } = fakeHost()
    const w = mount(FolderCompareView, { props: { leftPath: '/a', rightPath: '/b' }, attachTo: document.body })
    await flushPromises()
    pending[0].reject(new Error('IO 错误: 无法读取目录 / Cannot read folder: /b: Permission denied'))
    await flushPromises()
    expect(w.emitted('notify')?.some((n) => n[1] === 'error' && String(n[0]).includes('Cannot read folder: /b'))).toBe(true)
    // The failure stays on screen and in the status line; nothing is left busy.
    const failed = 'Cannot read folder: /b: Permission denied'
    expect(w.find('[data-test="fc-empty"] [data-test="fc-error"]').text()).toBe(failed)
    expect(w.emitted('status')?.at(-1)).toEqual([failed])
    expect(w.find('[data-test="fc-cancel"]').exists()).toBe(false)
    expect(w.find('[data-test="fc-compare"]').attributes('disabled')).toBeUndefined()
    currentLocale.value = 'zh-CN'
    await flushPromises()
    expect(w.emitted('status')?.at(-1)?.[0]).toMatch(/无法读取目录/)
    expect(w.find('[data-test="fc-error"]').text()).toMatch(/无法读取目录/)
    currentLocale.value = 'en-US'
    await flushPromises()
    await w.find('[data-test="fc-compare"]').trigger('click')
    expect(w.find('[data-test="fc-error"]').exists()).toBe(false)
    const r = res('/a', '/b', 'sub')
    const why = '无法读取目录 / Cannot read folder: /b/sub: Permission denied'
    Object.assign(r.entries[0], { isDir: true, status: 'error', contentDiff: false, detail: why })
    r.entries[0].right.isDir = true
    r.entries[0].left.isDir = true
    r.stats = { ...stats, contentDiffFiles: 0 }
    pending[1].resolve(r)
    await flushPromises()
    expect(w.find('[data-test="fc-pill-errors"]').text()).toContain('1')
    expect(w.find('[data-test="fc-banner-text"]').text()).toContain('Cannot read folder: /b/sub')
    expect(w.find('[data-test="fc-banner"]').classes()).toContain('red')
    // Counted once, as what cannot be read, not as a folder difference too.
    expect(w.emitted('notify')?.at(-1)).toEqual(['1 item(s) cannot be read and were not compared', 'error'])
    expect(String(w.emitted('status')?.at(-1))).toMatch(/ · 1 cannot be read$/)
    w.unmount()
  })

  it('without the native side, shows the engine\'s progress and stops it on Cancel', async () => {
    currentLocale.value = 'en-US'
    const w = mount(FolderCompareView, { props: { leftPath: '/a', rightPath: '/b' }, attachTo: document.body })
    // The engine loads on first use: on a busy machine that is well past the one-second default.
    await vi.waitFor(() => expect(engineRuns.length).toBe(1), { timeout: 20_000 })
    const { hooks } = engineRuns[0]
    hooks.onScanProgress?.(12, '/a', 1)
    hooks.onProgress?.(1, 4, 'x.txt')
    await flushPromises()
    const statuses = (w.emitted('status') ?? []).map((e) => e[0])
    expect(statuses).toContain('Scanning folders — 12 item(s) found...')
    expect(statuses).toContain('Comparing 1/4 (25%) · x.txt')
    expect(w.find('[data-test="fc-compare"]').text()).toBe('25%')
    await w.find('[data-test="fc-cancel"]').trigger('click')
    expect(hooks.signal?.aborted).toBe(true)
    w.unmount()
  })

  it('Ctrl+F focuses the search box, but not while the command palette is open', async () => {
    currentLocale.value = 'en-US'
    const { pending } = fakeHost()
    const w = mount(FolderCompareView, { props: { leftPath: '/a', rightPath: '/b' }, attachTo: document.body })
    await flushPromises()
    pending[0].resolve(res('/a', '/b', 'x.txt'))
    await flushPromises()
    const box = w.find('[data-test="fc-search"]').element
    const backdrop = document.createElement('div')
    backdrop.className = 'pv-backdrop'
    document.body.appendChild(backdrop)
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'f', ctrlKey: true }))
    expect(document.activeElement).not.toBe(box)
    backdrop.remove()
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'f', ctrlKey: true }))
    expect(document.activeElement).toBe(box)
    w.unmount()
  })
})
