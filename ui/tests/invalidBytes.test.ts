import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import TextCompareView from '../src/views/textCompare/TextCompareView.vue'
import { currentDialog } from '../src/core/dialogs'
import { currentLocale } from '../src/i18n'

type W = Record<string, unknown>
type Args = Record<string, unknown>
afterEach(() => { currentDialog.value?.settle(null); delete (window as unknown as W).__PARAVONIX_INTERNALS__ })

const doc = (path: string, content: string, invalid?: number) => ({
  path, fileName: path.slice(1), content, encoding: 'UTF-8', hasBom: false, lineEnding: 'LF', byteSize: content.length,
  lineCount: content.split('\n').length, language: 'plaintext', isBinary: false, readOnly: false, sourceFormat: '', extractionNote: '',
  ...(invalid ? { invalidByteCount: invalid } : {}),
})
const refusal = '[PARAVONIX_INVALID_BYTES]第 151 行含有代表无效 UTF-8 字节的 “�”，写入会改变这些字节，未写入 / Line 151 holds � standing for bytes that are not valid UTF-8; writing it would change those bytes, so nothing was written'

function fakeHost() {
  const saves: Args[] = []
  const invoke = vi.fn(async (name: string, args: Args) => {
    switch (name) {
      case 'read_text_file_cmd':
        return args.path === '/l.txt' ? doc('/l.txt', 'caf� au lait\nb\n', 2) : doc('/r.txt', 'café au lait\nb\n')
      case 'diff_texts_cmd':
        return { rows: [], hunks: [], approximate: false, movedBlocks: [], stats: { totalRows: 0, sameLines: 0, unimportantLines: 0, changedLines: 0, leftOnlyLines: 0, rightOnlyLines: 0, totalHunks: 0, movedLines: 0 } }
      case 'save_text_file_cmd':
        saves.push(args)
        if (!args.allowInvalidBytes) throw new Error(refusal)
        return { path: args.path, byteSize: 1, lineCount: 2, encoding: 'UTF-8', hasBom: false, lineEnding: args.lineEnding }
      default: return null
    }
  })
  ;(window as unknown as W).__PARAVONIX_INTERNALS__ = { invoke, key: 'K' }
  return { saves }
}

const mountView = () => mount(TextCompareView, {
  props: { leftPath: '/l.txt', rightPath: '/r.txt' }, attachTo: document.body,
  global: { stubs: { SessionContextMenu: true } },
})

describe('text with bytes that are not valid in its encoding', { timeout: 30_000 }, () => {
  it('says once, beside the encoding, how many bytes show as �', async () => {
    currentLocale.value = 'en-US'
    fakeHost()
    const w = mountView()
    await flushPromises()
    const notes = w.findAll('.tc-invalid-bytes')
    expect(notes.map((n) => n.text())).toEqual(['2 bytes are not valid UTF-8; they show as �'])
    expect(w.find('[data-test="left-invalid-bytes"]').exists()).toBe(true)
    currentLocale.value = 'zh-CN'
    await flushPromises()
    expect(w.find('[data-test="left-invalid-bytes"]').text()).toBe('2 个字节不是有效的 UTF-8，显示为 �')
    w.unmount()
  })

  it('asks before a save that would replace them, naming the line, and saves only when confirmed', async () => {
    currentLocale.value = 'en-US'
    const host = fakeHost()
    const w = mountView()
    await flushPromises()
    for (const answer of [false, true]) {
      host.saves.length = 0
      await w.find('[data-test="left-eol"]').setValue('CRLF')
      await w.find('[data-test="save-left"]').trigger('click')
      await flushPromises()
      expect(currentDialog.value?.message).toContain('Line 151')
      currentDialog.value!.settle(answer)
      await flushPromises()
      // The first call keeps the file's own bytes and is refused; only the confirmed one may write U+FFFD.
      expect(host.saves.map((s) => [s.keepBytesOf, !!s.allowInvalidBytes])).toEqual(answer ? [['/l.txt', false], ['/l.txt', true]] : [['/l.txt', false]])
      expect(w.find('[data-test="save-left"]').text().endsWith('*')).toBe(!answer)
    }
    w.unmount()
  })
})
