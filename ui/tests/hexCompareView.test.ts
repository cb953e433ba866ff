import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import HexCompareView from '../src/views/hexCompare/HexCompareView.vue'
import { currentLocale } from '../src/i18n'

type W = Record<string, unknown>
afterEach(() => { delete (window as unknown as W).__PARAVONIX_INTERNALS__ })

// A fake native side: two 64-byte files that differ at offset 3; patches are recorded.
function fakeHost() {
  const left = Array.from({ length: 64 }, (_, i) => (i * 5) & 0xff)
  const right = left.slice()
  right[3] = 0x12
  const calls: Array<[string, Record<string, unknown>]> = []
  const invoke = vi.fn(async (name: string, args: Record<string, unknown>) => {
    calls.push([name, args])
    switch (name) {
      case 'scan_hex_diff_cmd': if (args.leftPath === '/gone.bin') throw new Error('文件或目录不存在: /gone.bin')
        return { leftSize: 64, rightSize: 64, maxSize: 64, diffBytes: 1, diffRanges: [{ startOffset: 3, length: 1 }], truncatedRanges: false }
      case 'read_hex_page_cmd': {
        const off = args.offset as number
        const n = Math.max(16, Math.min(65536, args.pageSize as number))
        return { offset: off, pageSize: n, leftSize: 64, rightSize: 64, leftBytes: left.slice(off, off + n), rightBytes: right.slice(off, off + n) }
      }
      case 'patch_hex_file_cmd': return 64
      default: throw new Error(`Command ${name} not found`)
    }
  })
  ;(window as unknown as W).__PARAVONIX_INTERNALS__ = { invoke, key: 'K' }
  return { calls, invoke }
}

// Mounting compiles and renders components: seconds, not milliseconds, on a busy machine.
describe('HexCompareView', { timeout: 30_000 }, () => {
  it('with one path empty asks for the other file and calls nothing', async () => {
    currentLocale.value = 'en-US'
    const { invoke } = fakeHost()
    const w = mount(HexCompareView, { props: { leftPath: '/a.bin', rightPath: '' }, attachTo: document.body })
    await w.find('[data-test="hex-compare"]').trigger('click')
    await flushPromises()
    expect(invoke).not.toHaveBeenCalled()
    expect(w.emitted('status')?.at(-1)).toEqual(['Hex compare · Select or drop the other binary file'])
    w.unmount()
  })

  it('types two digits into a byte, marks it and saves it as one patch', async () => {
    currentLocale.value = 'en-US'
    const { calls } = fakeHost()
    const w = mount(HexCompareView, { props: { leftPath: '/a.bin', rightPath: '/b.bin' }, attachTo: document.body })
    await flushPromises()
    expect(w.emitted('status')?.at(-1)).toEqual(['Hex compare · L 64 B / R 64 B · 1 diff bytes (1 ranges)'])
    const cell = w.find('.bytes[data-side="right"] .b[data-v="3"]')
    expect(cell.text()).toBe('12')
    expect(cell.classes()).toContain('diff')
    await cell.trigger('mousedown')
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'a' }))
    await flushPromises()
    expect(w.find('.bytes[data-side="right"] .b[data-v="3"]').text()).toBe('A2')
    expect(w.emitted('dirty-change')?.at(-1)).toEqual([true])
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'b' }))
    await flushPromises()
    expect(w.find('.bytes[data-side="right"] .b[data-v="3"]').text()).toBe('AB')
    expect(w.find('.bytes[data-side="right"] .b.cur').attributes('data-v')).toBe('4')
    await w.find('[data-test="hex-save-right"]').trigger('click')
    await flushPromises()
    expect(calls.find(([n]) => n === 'patch_hex_file_cmd')?.[1]).toEqual({ path: '/b.bin', patches: [{ offset: 3, value: 0xab }] })
    expect(w.emitted('notify')?.some(([t]) => t === 'Saved 1 byte patch(es)')).toBe(true)
    // The save compares again and keeps the place.
    expect(calls.filter(([n]) => n === 'scan_hex_diff_cmd')).toHaveLength(2)
    w.unmount()
  })

  it('refuses an odd number of hex digits and shows the checksum command error', async () => {
    currentLocale.value = 'en-US'
    fakeHost()
    const w = mount(HexCompareView, { props: { leftPath: '/a.bin', rightPath: '/b.bin' }, attachTo: document.body })
    await flushPromises()
    await w.find('[data-test="hex-find-input"]').setValue('ABC')
    await w.find('[data-test="hex-find"]').trigger('click')
    await flushPromises()
    expect(w.emitted('notify')?.at(-1)).toEqual(['Enter an even number of hex digits (e.g. DE AD BE EF or DEADBEEF)', 'error'])
    await w.find('[data-test="hex-checksums"]').trigger('click')
    await flushPromises()
    expect(w.emitted('notify')?.at(-1)).toEqual(['Command compute_file_checksums_cmd not found', 'error'])
    w.unmount()
  })

  it('a failed compare of other files puts its error in the status line in place of the old counts, in the language shown', async () => {
    currentLocale.value = 'en-US'
    fakeHost()
    const w = mount(HexCompareView, { props: { leftPath: '/a.bin', rightPath: '/b.bin' }, attachTo: document.body })
    await flushPromises()
    expect(w.emitted('status')?.at(-1)).toEqual(['Hex compare · L 64 B / R 64 B · 1 diff bytes (1 ranges)'])
    await w.setProps({ leftPath: '/gone.bin' })
    await flushPromises()
    expect(w.emitted('status')?.at(-1)).toEqual(['File or folder not found: /gone.bin'])
    currentLocale.value = 'zh-CN'
    await flushPromises()
    expect(w.emitted('status')?.at(-1)).toEqual(['文件或目录不存在: /gone.bin'])
    currentLocale.value = 'en-US'
    w.unmount()
  })
})
