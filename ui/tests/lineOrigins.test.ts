import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import TextCompareView from '../src/views/textCompare/TextCompareView.vue'
import { currentDialog } from '../src/core/dialogs'
import { currentLocale } from '../src/i18n'
import { diffTextsWeb } from '../src/engine/textDiff'
import { currentOrigins, followSavedFile, originRuns, ownOrigins, TYPED } from '../src/views/textCompare/lineOrigins'

type W = Record<string, unknown>
type Args = Record<string, unknown>
afterEach(() => { currentDialog.value?.settle(null); delete (window as unknown as W).__PARAVONIX_INTERNALS__ })

// Two files of mixed line ends, as the native read gives them: LF text, "MIXED" found.
const files: Record<string, string> = { '/l.txt': 'a\nb\nc\nd\n', '/r.txt': 'a\nX\nY\nd\n' }
const doc = (path: string) => ({
  path, fileName: path.slice(1), content: files[path], encoding: 'UTF-8', hasBom: false, lineEnding: 'MIXED', byteSize: 10,
  lineCount: 5, language: 'plaintext', isBinary: false, readOnly: false, sourceFormat: '', extractionNote: '',
})

function fakeHost() {
  const saves: Args[] = []
  const invoke = vi.fn(async (name: string, args: Args) => {
    switch (name) {
      case 'read_text_file_cmd': return doc(String(args.path))
      case 'diff_texts_cmd': return diffTextsWeb(String(args.left), String(args.right), args.options as never)
      case 'save_text_file_cmd':
        saves.push(args)
        return { path: args.path, byteSize: 1, lineCount: 4, encoding: 'UTF-8', hasBom: false, lineEnding: args.lineEnding }
      default: return null
    }
  })
  ;(window as unknown as W).__PARAVONIX_INTERNALS__ = { invoke, key: 'K' }
  return { saves }
}

describe('the lines a save names', { timeout: 30_000 }, () => {
  it('sends copied lines as the other file\'s, typed ones as typed, and the rest as the file\'s own', async () => {
    currentLocale.value = 'en-US'
    const host = fakeHost()
    const w = mount(TextCompareView, { props: { leftPath: '/l.txt', rightPath: '/r.txt' }, attachTo: document.body, global: { stubs: { SessionContextMenu: true } } })
    await flushPromises()
    const toLeft = w.find('[data-test="hunk-to-left"]')
    expect(toLeft.exists()).toBe(true)
    await toLeft.trigger('click')
    await flushPromises()
    await w.find('[data-test="save-left"]').trigger('click')
    await flushPromises()
    const s = host.saves[0]
    expect(s.content).toBe('a\nX\nY\nd\n')
    // A mixed file keeps each line's end; lines 1-2 are the right file's lines 1-2.
    expect([s.lineEnding, s.keepBytesOf, s.otherBytesOf, s.lineRuns]).toEqual(['MIXED', '/l.txt', '/r.txt', [0, 0, 1, 1, 1, 2, 0, 3, 2]])
    // Saved, the left file holds the text: the next save names its own lines only.
    await w.find('[data-test="left-eol"]').setValue('CRLF')
    await w.find('[data-test="save-left"]').trigger('click')
    await flushPromises()
    expect([host.saves[1].lineRuns, host.saves[1].otherBytesOf]).toEqual([[0, 0, 5], undefined])
    w.unmount()
  })

  it('keeps what it knows through other edits and after the other side is saved', () => {
    const o = ownOrigins('a\nb\nc\nd')
    // A raw edit of the middle: the lines around it stay the file's own.
    expect(currentOrigins(o, 'a\nB\nB2\nc\nd')).toEqual([0, null, null, 2, 3])
    expect(originRuns([0, 1, null, null, TYPED, -2 - 4, -2 - 5, 7])).toEqual([0, 0, 2, -2, 0, 2, -1, 0, 1, 1, 4, 2, 0, 7, 1])
    // The other side saved with its line 5 removed: copies of its line 6 are now of its line 5.
    expect(followSavedFile([0, -2 - 6, -2 - 5], [0, 1, 2, 3, 4, 6])).toEqual([0, -2 - 5, null])
  })
})
