import { flushPromises, mount } from '@vue/test-utils'
import { beforeEach, describe, expect, it, vi } from 'vitest'

type Call = { name: string; args: Record<string, unknown>; resolve: (v: unknown) => void; reject: (e: unknown) => void }
const calls: Call[] = []
vi.mock('../src/core/host', async (orig) => ({
  ...(await orig<typeof import('../src/core/host')>()),
  isDesktopHost: () => true,
  invokeCommand: (name: string, args: Record<string, unknown>) =>
    new Promise((resolve, reject) => calls.push({ name, args, resolve, reject })),
}))

const { default: PictureCompareView } = await import('../src/views/pictureCompare/PictureCompareView.vue')

function result(mismatched: number) {
  const meta = { path: '/a.png', width: 4, height: 4, format: 'PNG', colorType: 'Rgb8', fileSize: 10, sha256: 'x', dataUrl: '' }
  return {
    left: meta, right: { ...meta, path: '/b.png' }, diffDataUrl: '',
    stats: { totalPixels: 16, mismatchedPixels: mismatched, mismatchPercent: (mismatched / 16) * 100, maxChannelDelta: 9,
      identical: mismatched === 0, sameDimensions: true, diffBbox: null },
  }
}
const pending = (name: string) => calls.filter((c) => c.name === name)

beforeEach(() => { calls.length = 0 })

// Mounting compiles and renders components: seconds, not milliseconds, on a busy machine.
describe('PictureCompareView runs', { timeout: 30_000 }, () => {
  it('shows only the newest run, and builds its own rows when the metadata command fails', async () => {
    const w = mount(PictureCompareView, { props: { leftPath: '/a.png', rightPath: '/b.png', defaultOptions: { tolerance: 300 } } })
    await flushPromises()
    expect(pending('compare_images_cmd')[0].args).toEqual({ leftPath: '/a.png', rightPath: '/b.png', tolerance: 128, ignoreAlpha: false })
    // Compare is disabled while a run is busy; Enter in a path field still starts one.
    expect(w.find('[data-test="pc-compare"]').attributes('disabled')).toBeDefined()
    await w.find('[data-test="pc-left-input"]').trigger('keydown', { key: 'Enter' })
    const [first, second] = pending('compare_images_cmd')
    const [m1, m2] = pending('compare_image_metadata_cmd')
    second.resolve(result(3))
    m2.reject('no metadata')
    await flushPromises()
    first.resolve(result(7))
    m1.resolve({ rows: [], differingRows: 0 })
    await flushPromises()
    expect(w.find('[data-test="pc-stat-count"]').text()).toContain('3')
    await w.find('[data-test="pc-meta-btn"]').trigger('click')
    expect(w.find('[data-test="pc-meta-fallback"]').exists()).toBe(true)
    expect(w.findAll('[data-test="pc-meta-table"] tbody tr')).toHaveLength(7)
    expect(w.emitted('status')?.at(-1)?.[0]).toContain('Diff pixels 3 (18.75%)')
  })

  it('a failure empties the view and tells the error; the slider runs only on release', async () => {
    const w = mount(PictureCompareView, { props: { leftPath: '/a.png', rightPath: '/b.png' } })
    await flushPromises()
    pending('compare_images_cmd')[0].resolve(result(1))
    pending('compare_image_metadata_cmd')[0].resolve({ rows: [], differingRows: 0 })
    await flushPromises()
    expect(w.find('[data-test="pc-stats"]').exists()).toBe(true)

    const slider = w.find('[data-test="pc-tolerance"]')
    ;(slider.element as HTMLInputElement).value = '40'
    await slider.trigger('input')
    expect(w.find('[data-test="pc-tolerance-value"]').text()).toBe('40')
    expect(pending('compare_images_cmd')).toHaveLength(1)
    await slider.trigger('change')
    expect(pending('compare_images_cmd')).toHaveLength(2)
    expect(pending('compare_images_cmd')[1].args.tolerance).toBe(40)
    expect(w.emitted('update-default-options')?.at(-1)?.[0]).toMatchObject({ tolerance: 40 })

    pending('compare_images_cmd')[1].reject('文件或目录不存在: /b.png')
    await flushPromises()
    expect(w.find('[data-test="pc-empty"]').exists()).toBe(true)
    expect(w.emitted('notify')?.at(-1)).toEqual(['File or folder not found: /b.png', 'error'])
    expect((w.find('[data-test="pc-right-input"]').element as HTMLInputElement).value).toBe('/b.png')
  })
})
