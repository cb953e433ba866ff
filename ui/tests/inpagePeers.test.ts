// @vitest-environment node
// One answer on every host: the in-page engine in chromium (no host object) against the native side
// (build/bin/paravonix-invoke) on the same inputs, one table per kind of operation.
import { describe, test, expect, beforeAll, afterAll } from 'vitest'
import { execFileSync } from 'node:child_process'
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, utimesSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join, resolve } from 'node:path'
import { openEnginePage, type EnginePage } from './browser/enginePage'

const invoke = join(resolve(process.env.PARAVONIX_BUILD_DIR ?? resolve(__dirname, '../../build')), 'bin', 'paravonix-invoke')
const native = (cmd: string, args: unknown) =>
  JSON.parse(execFileSync(invoke, [cmd], { input: JSON.stringify(args), maxBuffer: 256 << 20 }).toString())

let page: EnginePage
let work: string
beforeAll(async () => {
  work = mkdtempSync(join(tmpdir(), 'inpage-peers-'))
  page = await openEnginePage('engine.html', '__engine')
}, 120000)
afterAll(async () => {
  await page?.close()
  if (work) rmSync(work, { recursive: true, force: true })
})

async function inPage<T = Record<string, unknown>>(name: string, ...args: unknown[]): Promise<T> {
  const r = await page.call<T>('run', name, args)
  if (r.error !== undefined) throw new Error(`${name}: ${r.error}`)
  return r.ok as T
}
async function put(path: string, bytes: Uint8Array | string, modifiedMs?: number) {
  const r = await page.call('put', path, Buffer.from(bytes).toString('base64'), modifiedMs)
  if (r.error !== undefined) throw new Error(r.error)
}

// Two edited copies of a real header: changes apart, next to each other, overlapping and alike.
const header = existsSync('/usr/include/stdio.h') ? readFileSync('/usr/include/stdio.h', 'utf8') : ''
function editLines(text: string, edits: [number, string | null, string?][]): string {
  const lines = text.split('\n')
  for (const [at, to, insert] of [...edits].sort((a, b) => b[0] - a[0])) {
    if (to === null) lines.splice(at, 1)
    else lines[at] = to
    if (insert !== undefined) lines.splice(at + 1, 0, insert)
  }
  return lines.join('\n')
}

describe.skipIf(!existsSync(invoke))('the page and the native side agree', () => {
  const merges: [string, string, string, string, number][] = [
    ['left replaces, right inserts right after it', 'A\nX\nC', 'A\nB\nC', 'A\nB\nY\nC', 1],
    ['adjacent replacements', 'A\nX\nC\nD', 'A\nB\nC\nD', 'A\nB\nY\nD', 0],
    ['an insertion on both sides at one place', 'A\nL\nB', 'A\nB', 'A\nR\nB', 1],
    ['the same change on both sides', 'A\nX\nC', 'A\nB\nC', 'A\nX\nC', 0],
    ['lone CR and CR LF line breaks', 'A\rX\rC', 'A\r\nB\r\nC', 'A\nB\nC\nD', 0],
    ['empty base, one side adds', 'x\n', '', '', 0],
  ]
  if (header) {
    merges.push([
      'stdio.h with two edited copies', editLines(header, [[40, 'L40'], [200, null], [300, 'L300'], [500, 'L500', 'L500b'], [700, 'both']]), header,
      editLines(header, [[41, null, 'R41'], [201, 'R201'], [300, 'R300'], [501, 'R501'], [700, 'both'], [850, 'R850']]), -1,
    ])
  }
  test.each(merges)('merge: %s', async (_name, left, base, right, conflicts) => {
    const ours = await inPage<{ conflictCount: number }>('mergeThreeWayWeb', left, base, right)
    expect(ours).toEqual(native('merge_three_way_cmd', { left, base, right }))
    if (conflicts >= 0) expect(ours.conflictCount).toBe(conflicts)
  })

  test('the adjacent insertion is one conflict, as the native example has it', async () => {
    const m = await inPage<{ mergedText: string; hunks: { kind: string }[] }>('mergeThreeWayWeb', 'A\nX\nC', 'A\nB\nC', 'A\nB\nY\nC')
    expect(m.hunks.map((h) => h.kind)).toEqual(['equal', 'conflict', 'equal'])
    expect(m.mergedText).toBe(['A', '<<<<<<< LEFT', 'X', '=======', 'B', 'Y', '>>>>>>> RIGHT', 'C'].join('\n'))
  })

  type Row = { kind: string; leftLineNo: number | null; rightLineNo: number | null; hunkId: number | null }
  test.each([
    ['blank lines leading a deleted block', 'a\n\n\nb\nc\n', 'a\nc\n', ['equal', 'unimportant', 'unimportant', 'leftOnly', 'equal', 'equal']],
    ['blank lines ending an inserted block', 'a\nc', 'a\nb\n \nc', ['equal', 'rightOnly', 'unimportant', 'equal']],
    ['only blank lines deleted', 'a\n\n \nb', 'a\nb', ['equal', 'unimportant', 'unimportant', 'equal']],
  ])('ignore blank lines: %s', async (_name, left, right, kinds) => {
    const options = { ignoreBlankLines: true }
    type Result = { rows: Row[]; hunks: Record<string, unknown>[]; stats: Record<string, number> }
    const rows = (r: Result) => [
      r.rows.map((x) => [x.kind, x.leftLineNo ?? null, x.rightLineNo ?? null, x.hunkId ?? null]),
      r.hunks.map((h) => ({ ...h, movedId: h.movedId ?? null })), r.stats.unimportantLines,
    ]
    const ours = await inPage<Result>('diffTextsWeb', left, right, options)
    expect(ours.rows.map((x) => x.kind)).toEqual(kinds)
    expect(rows(ours)).toEqual(rows(native('diff_texts_cmd', { left, right, options })))
  })

  test('sync: a mirror of the demo folders, then the plans again are empty', async () => {
    const d = await inPage<Record<string, string>>('getWebDemoPaths')
    // The demo folders on disk for the native side, with the page's bytes and times.
    const listing = await inPage<{ entries: { relPath: string; isDir: boolean; left: { size: number; modifiedMs: number } | null; right: { size: number; modifiedMs: number } | null }[] }>(
      'compareFoldersWeb', d.folderLeft, d.folderRight, {})
    const [L, R] = [join(work, 'L'), join(work, 'R')]
    for (const e of listing.entries.filter((x) => !x.isDir)) {
      for (const [root, meta, dir] of [[d.folderLeft, e.left, L], [d.folderRight, e.right, R]] as const) {
        if (!meta) continue
        const text = (await inPage<{ content: string }>('readTextFileWeb', `${root}/${e.relPath}`)).content
        expect(Buffer.byteLength(text)).toBe(meta.size)
        const p = join(dir, e.relPath)
        mkdirSync(dirname(p), { recursive: true })
        writeFileSync(p, text)
        utimesSync(p, new Date(meta.modifiedMs), new Date(meta.modifiedMs))
      }
    }
    const options = { criteria: 'timestampSize' }
    type Plan = { items: { relPath: string; isDir: boolean; action: string; enabled: boolean }[] }
    const shape = (p: Plan) => p.items.filter((i) => !i.isDir).map((i) => [i.relPath, i.action, i.enabled]).sort()
    const ours = await inPage<Plan>('planFolderSyncWeb', d.folderLeft, d.folderRight, 'mirrorLeftToRight', options)
    const theirs: Plan = native('plan_folder_sync_cmd', { leftRoot: L, rightRoot: R, preset: 'mirrorLeftToRight', options })
    expect(shape(ours)).toEqual(shape(theirs))
    expect(shape(ours).length).toBeGreaterThan(2)
    expect((await inPage<{ errors: string[] }>('executeFolderSyncWeb', d.folderLeft, d.folderRight, ours.items)).errors).toEqual([])
    expect(native('execute_folder_sync_cmd', { leftRoot: L, rightRoot: R, items: theirs.items, permanentDelete: true }).errors).toEqual([])
    for (const preset of ['mirrorLeftToRight', 'twoWayUpdate']) {
      expect(shape(await inPage<Plan>('planFolderSyncWeb', d.folderLeft, d.folderRight, preset, options))).toEqual([])
      expect(shape(native('plan_folder_sync_cmd', { leftRoot: L, rightRoot: R, preset, options }))).toEqual([])
    }
  })

  const fixtures = resolve(__dirname, 'fixtures/inpage')
  test('legacy .ppt: the same text', async () => {
    await put('demo://peers/slides.ppt', readFileSync(join(fixtures, 'slides.ppt')))
    const ours = await inPage<{ content: string }>('readTextFileWeb', 'demo://peers/slides.ppt')
    expect(ours.content).toBe(native('read_text_file_cmd', { path: join(fixtures, 'slides.ppt') }).content)
  })

  const texPdf = '/usr/share/doc/libtasn1-doc/libtasn1.pdf'
  test.skipIf(!existsSync(texPdf))('a TeX-made PDF: 99 % of the native words and of pdftotext -raw words, no control characters', async () => {
    await put('demo://peers/libtasn1.pdf', readFileSync(texPdf))
    const ours = (await inPage<{ content: string }>('readTextFileWeb', 'demo://peers/libtasn1.pdf')).content
    expect(ours).not.toMatch(/[\x00-\x09\x0b-\x1f]/)
    const have = new Set(ours.split(/\s+/))
    const share = (text: string) => {
      const words = text.split(/\s+/).filter(Boolean)
      return words.filter((w) => have.has(w)).length / words.length
    }
    expect(share(execFileSync('pdftotext', ['-raw', '-enc', 'UTF-8', texPdf, '-']).toString())).toBeGreaterThanOrEqual(0.99)
    expect(share(native('read_text_file_cmd', { path: texPdf }).content)).toBeGreaterThanOrEqual(0.99)
  }, 60000)
})

describe('a host folder the page cannot read', () => {
  test.each([
    ['compareFoldersWeb', ['/home/u/a', 'demo://release-v1.1', {}]],
    ['planFolderSyncWeb', ['demo://release-v1.0', '/home/u/b', 'mirrorLeftToRight', {}]],
  ])('%s fails with the browser text, never an empty success', async (name, args) => {
    const r = await page.call('run', name, args)
    expect(r.error).toBe('浏览器无法读取此文件夹：请用“浏览”打开或拖放到这里 / This folder cannot be read in a browser: open it with Browse or drop it here')
  })
  test('what the page wrote under a host path it lists', async () => {
    await put('/home/u/c/x.txt', 'x\n', 1_700_000_000_000)
    const r = await inPage<{ entries: { relPath: string }[] }>('compareFoldersWeb', '/home/u/c', 'demo://release-v1.1', {})
    expect(r.entries.some((e) => e.relPath === 'x.txt')).toBe(true)
  })
})
