import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import PatchApplyView from '../src/views/patchApply/PatchApplyView.vue'
import { currentLocale } from '../src/i18n'

type W = Record<string, unknown>
type Args = Record<string, unknown>
afterEach(() => { delete (window as unknown as W).__PARAVONIX_INTERNALS__ })

const patchText = '--- a/t.txt\n+++ b/t.txt\n@@ -1 +1 @@\n-a\n+b\n'
const parsed = { files: [{ oldPath: 't.txt', newPath: 't.txt', isNewFile: false, isDeletedFile: false, header: [],
  hunks: [{ oldStart: 1, oldCount: 1, newStart: 1, newCount: 1, section: '', lines: [] }] }] }
const doc = (content: string) => ({ path: 'x', fileName: 'x', content, encoding: 'UTF-8', hasBom: false, lineEnding: 'LF', byteSize: content.length,
  lineCount: 1, language: '', isBinary: false, readOnly: false })
const rejectedAll = { output: '', appliedHunks: [], totalHunks: 1, maxOffset: 0, maxFuzz: 0, clean: false, endsWithNewline: false,
  rejectedHunks: [{ index: 0, oldStart: 1, reason: 'outOfRange', message: 'out of range', hunkText: '@@' }] }

function fakeHost() {
  const calls: Array<[string, Args]> = []
  const invoke = vi.fn(async (name: string, args: Args) => {
    calls.push([name, args])
    switch (name) {
      case 'read_text_file_cmd':
        if (args.path === '/some/folder') throw new Error('输入参数无效: 是文件夹，不是文件: /some/folder / is a folder, not a file: /some/folder')
        if (args.path === '/some/fifo') throw new Error('输入参数无效: 不是普通文件 / Not a regular file: /some/fifo')
        return doc(args.path === '/p.patch' ? patchText : 'a\n')
      case 'parse_unified_patch_cmd': return parsed
      // What applying to an empty text gives: every hunk out of range.
      case 'apply_unified_patch_cmd': return rejectedAll
      default: throw new Error(`Command ${name} not found`)
    }
  })
  ;(window as unknown as W).__PARAVONIX_INTERNALS__ = { invoke, key: 'K' }
  return { named: (n: string) => calls.filter((c) => c[0] === n).map((c) => c[1]) }
}

const mountView = (props: Record<string, unknown>) =>
  mount(PatchApplyView, { props, attachTo: document.body, global: { stubs: { RibbonDiffPane: true, SessionContextMenu: true } } })

describe('PatchApplyView targets', { timeout: 30_000 }, () => {
  it('before a target is chosen no hunk is tried, so none shows as rejected', async () => {
    currentLocale.value = 'en-US'
    const host = fakeHost()
    const w = mountView({ rightPath: '/p.patch' })
    await flushPromises()
    expect(host.named('parse_unified_patch_cmd').length).toBe(1)
    expect(host.named('apply_unified_patch_cmd')).toEqual([])
    expect(w.findAll('[data-test="hunk-card"]').length).toBe(0)
    expect(w.find('[data-test="rejected-pill"]').exists()).toBe(false)
    w.unmount()
  })

  it('a folder as target is one clear error, not a list of rejected hunks nor a compare of empty sides', async () => {
    currentLocale.value = 'en-US'
    const host = fakeHost()
    const notes: string[] = []
    const w = mount(PatchApplyView, {
      props: { leftPath: '/some/folder', rightPath: '/p.patch', onNotify: (m: string) => notes.push(m) }, attachTo: document.body,
      global: { stubs: { SessionContextMenu: true } },
    })
    await flushPromises()
    expect(w.findAll('[data-test="target-error"]').map((e) => e.text())).toEqual(['The target is a folder; choose a file'])
    expect(notes).toEqual(['The target is a folder; choose a file'])
    expect(w.text()).not.toContain('Both sides are empty')
    expect(w.text()).not.toContain('not found')
    expect(host.named('apply_unified_patch_cmd')).toEqual([])
    expect(w.findAll('[data-test="hunk-card"]').length).toBe(0)
    currentLocale.value = 'zh-CN'
    await flushPromises()
    expect(w.find('[data-test="target-error"]').text()).toBe('目标是文件夹，请选择文件')
    currentLocale.value = 'en-US'

    // Another kind of unreadable target keeps the reader's own words.
    await w.find('[data-test="target-path"]').setValue('/some/fifo')
    await w.find('[data-test="target-path"]').trigger('keydown', { key: 'Enter' })
    await flushPromises()
    expect(w.find('[data-test="target-error"]').text()).toBe('Target Not ReadableNot a regular file: /some/fifo')

    // A readable target afterwards is applied as usual.
    await w.find('[data-test="target-path"]').setValue('/t.txt')
    await w.find('[data-test="target-path"]').trigger('keydown', { key: 'Enter' })
    await flushPromises()
    expect(w.find('[data-test="target-error"]').exists()).toBe(false)
    expect(host.named('apply_unified_patch_cmd').length).toBe(1)
    w.unmount()
  })
})

describe('PatchApplyView without the native patch commands', { timeout: 30_000 }, () => {
  const target = 'a\nx\n'
  const text = '--- a/t.txt\n+++ b/t.txt\n@@ -1,2 +1,2 @@\n-a\n+b\n x\n@@ -9 +9 @@\n-nine\n+NINE\n'
  it('a plain browser parses and applies in the page', async () => {
    currentLocale.value = 'en-US'
    const statuses: string[] = []
    const w = mountView({ initialTargetText: target, initialPatchText: text, onStatus: (s: string) => statuses.push(s) })
    await vi.waitFor(() => expect(w.findAll('[data-test="hunk-card"]').map((c) => c.attributes('data-state'))).toEqual(['applied', 'rejected']), { timeout: 20_000 })
    expect(w.find('[data-test="applied-pill"]').text()).toBe('✓ 1/2')
    expect(statuses.at(-1)).toBe('Apply Patch · Applied 1/2 · Rejected 1')
    await w.setProps({ initialPatchText: '@@ -1 +1\n' })
    await vi.waitFor(() => expect(w.find('[data-test="error-box"]').text()).toContain("Patch parse error at line 1: Missing closing '@@' in hunk header: '@@ -1 +1'"), { timeout: 20_000 })
    w.unmount()
  })

  it('a desktop host that answers "not found" falls back to the page; other errors stay errors', async () => {
    currentLocale.value = 'en-US'
    let refuse = 'missing'
    const invoke = vi.fn(async (name: string) => {
      if (refuse === 'missing') throw new Error(`Command ${name} not found`)
      throw new Error('disk on fire')
    })
    ;(window as unknown as W).__PARAVONIX_INTERNALS__ = { invoke, key: 'K' }
    const w = mountView({ initialTargetText: target, initialPatchText: text })
    await vi.waitFor(() => expect(w.findAll('[data-test="hunk-card"]').length).toBe(2), { timeout: 20_000 })
    expect(invoke.mock.calls.map((c) => c[0])).toEqual(['parse_unified_patch_cmd', 'apply_unified_patch_cmd'])
    refuse = 'other'
    await w.setProps({ initialPatchText: text + ' ' })
    await vi.waitFor(() => expect(w.find('[data-test="error-box"]').text()).toContain('disk on fire'), { timeout: 20_000 })
    w.unmount()
  })

  it('a save names the patch file, its section and options, so the native side knows which lines the patch added', async () => {
    currentLocale.value = 'en-US'
    const saves: Args[] = []
    const applied = { output: 'b\n', rejectedHunks: [], totalHunks: 1, maxOffset: 0, maxFuzz: 0, clean: true, endsWithNewline: true,
      appliedHunks: [{ index: 0, oldStart: 1, appliedAt: 1, offset: 0, fuzz: 0, outputStart: 1, outputCount: 1 }] }
    const invoke = vi.fn(async (name: string, args: Args) => {
      switch (name) {
        case 'read_text_file_cmd': return { ...doc(args.path === '/p.patch' ? patchText : 'a\n'), lineEnding: 'MIXED' }
        case 'parse_unified_patch_cmd': return parsed
        case 'apply_unified_patch_cmd': return applied
        case 'save_text_file_cmd': saves.push(args); return { path: args.path }
        default: throw new Error(`Command ${name} not found`)
      }
    })
    ;(window as unknown as W).__PARAVONIX_INTERNALS__ = { invoke, key: 'K' }
    const w = mountView({ leftPath: '/t.txt', rightPath: '/p.patch' })
    await flushPromises()
    await w.find('[data-test="save"]').trigger('click')
    await flushPromises()
    expect(saves.map((s) => [s.path, s.lineEnding, s.keepBytesOf, s.patchPath, s.patchFileIndex, s.patchOptions])).toEqual([
      ['/t.txt', 'MIXED', '/t.txt', '/p.patch', 0, { fuzz: 2, maxOffset: null, ignoreWhitespace: false, reverse: false }]])
    w.unmount()
  })
})
