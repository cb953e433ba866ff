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
const files: Record<string, string> = { '/l.txt': 'a\nb\nc\nd\n', '/r.txt': 'a\nX\nY\nd\n', '/m.txt': 'l1\nl2\nl3\nl4\n', '/n.txt': 'l1\nl2\nl3\nl4\nl5\n' }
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

  it('sends a line edited inline or in Raw Edit as standing in place of the line it replaces', async () => {
    currentLocale.value = 'en-US'
    const host = fakeHost()
    const w = mount(TextCompareView, { props: { leftPath: '/m.txt', rightPath: '/n.txt' }, attachTo: document.body, global: { stubs: { SessionContextMenu: true } } })
    await flushPromises()
    const cell = (side: string, text: string) => w.findAll(`.tc-code[data-side="${side}"]`).find((c) => c.text() === text)!
    const save = async () => { await w.find('[data-test="save-left"]').trigger('click'); await flushPromises(); return host.saves.at(-1)! }
    // Inline: line 3 becomes "l3 edited" and stays line 3 of the file, so the save gives it that line's end.
    await cell('left', 'l3').trigger('dblclick')
    await flushPromises()
    await w.find('.tc-inline-input').setValue('l3 edited')
    await w.find('.tc-inline-input').trigger('keydown', { key: 'Enter' })
    await flushPromises()
    let s = await save()
    expect([s.content, s.lineEnding, s.lineRuns]).toEqual(['l1\nl2\nl3 edited\nl4\n', 'MIXED', [0, 0, 5]])
    // Raw edit of one line: the same.
    await w.find('[data-test="raw-edit"]').trigger('click')
    await w.find('[data-test="left-raw"]').setValue('l1\nl2 raw\nl3 edited\nl4\n')
    await w.find('[data-test="raw-edit"]').trigger('click')
    await flushPromises()
    s = await save()
    expect([s.content, s.lineRuns]).toEqual(['l1\nl2 raw\nl3 edited\nl4\n', [0, 0, 5]])
    // A line typed where the left has none is new: it takes the end of its neighbour.
    const row = w.findAll('[data-test="row"]').find((r) => r.text().includes('l5'))!
    await row.find('.tc-code[data-side="left"]').trigger('dblclick')
    await flushPromises()
    await w.find('.tc-inline-input').setValue('l5 typed')
    await w.find('.tc-inline-input').trigger('keydown', { key: 'Enter' })
    await flushPromises()
    s = await save()
    expect([s.content, s.lineRuns]).toEqual(['l1\nl2 raw\nl3 edited\nl4\nl5 typed\n', [0, 0, 4, -1, 0, 1, 0, 4, 1]])
    w.unmount()
  })

  it('keeps what it knows through other edits and after the other side is saved', () => {
    const o = ownOrigins('a\nb\nc\nd')
    // A raw edit of the middle: the lines around it stay the file's own; one line for one stands in its place.
    expect(currentOrigins(o, 'a\nB\nB2\nc\nd')).toEqual([0, null, null, 2, 3])
    expect(currentOrigins(o, 'a\nB\nc\nd')).toEqual([0, 1, 2, 3])
    expect(originRuns([0, 1, null, null, TYPED, -2 - 4, -2 - 5, 7])).toEqual([0, 0, 2, -2, 0, 2, -1, 0, 1, 1, 4, 2, 0, 7, 1])
    // The other side saved with its line 5 removed: copies of its line 6 are now of its line 5.
    expect(followSavedFile([0, -2 - 6, -2 - 5], [0, 1, 2, 3, 4, 6])).toEqual([0, -2 - 5, null])
  })
})
