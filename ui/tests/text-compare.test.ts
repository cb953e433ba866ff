import { describe, expect, it } from 'vitest'
import { ensureMovedBlocks } from '../src/components/diff/movedBlocks'
import { moveKey } from '../src/engine/movedBlocks'
import {
  buildDisplayItems, buildUnifiedItems, clampFont, guessLanguage, hunkBands, hunkMarks, ribbonShape, rowHeightFor, rowToItem,
  sampleIndexes, textColumns, wheelShift,
} from '../src/components/diff/display'
import { optionsFromDefaults } from '../src/components/diff/options'
import type { DiffHunk, DiffRow, RowKind, TextDiffResult } from '../src/components/diff/types'
import { concatResults, dropSentinel, insertAnchor, segmentTexts, segmentsFor, shiftWindow, unifiedHunkHeader } from '../src/views/textCompare/piecewise'
import {
  affectedSides, commitInline, copyHunk, copyLine, isLocalTooLarge, pushBounded, shiftBookmarks, toggleBookmark, withBomFor,
} from '../src/views/textCompare/edits'
import { buildPattern, findMatches, replaceAllIn } from '../src/views/textCompare/find'
import { transformText } from '../src/views/textCompare/transforms'
import { isDocumentPath } from '../src/core/highlight'

// A result with one row per entry: [kind, left text or null, right text or null]; line numbers and hunks follow.
function result(spec: Array<[RowKind, string | null, string | null]>): TextDiffResult {
  let l = 0, r = 0
  const rows: DiffRow[] = []
  const hunks: DiffHunk[] = []
  spec.forEach(([kind, lt, rt], i) => {
    const diff = kind !== 'equal' && kind !== 'unimportant'
    if (diff && (i === 0 || spec[i - 1][0] === 'equal' || spec[i - 1][0] !== kind)) {
      hunks.push({ id: hunks.length, startRow: i, endRow: i, leftStartLine: l + 1, leftLineCount: 0, rightStartLine: r + 1, rightLineCount: 0, kind })
    }
    const h = diff ? hunks[hunks.length - 1] : null
    if (h) { h.endRow = i; if (lt != null) h.leftLineCount++; if (rt != null) h.rightLineCount++ }
    rows.push({ rowIndex: i, kind, hunkId: h ? h.id : null, leftLineNo: lt != null ? ++l : null, rightLineNo: rt != null ? ++r : null, leftText: lt, rightText: rt, leftSpans: null, rightSpans: null })
  })
  return { rows, hunks, approximate: false, stats: { totalRows: rows.length, sameLines: 0, unimportantLines: 0, changedLines: 0, leftOnlyLines: 0, rightOnlyLines: 0, totalHunks: hunks.length } }
}
const eq = (t: string): [RowKind, string, string] => ['equal', t, t]
const del = (t: string): [RowKind, string, null] => ['leftOnly', t, null]
const add = (t: string): [RowKind, null, string] => ['rightOnly', null, t]
const opts = { detectMoved: true, movedMinLines: 3 }

describe('moved blocks in the page', () => {
  it('passes a native result through and fills an empty list when detection is off', () => {
    const r = result([del('a'), eq('x')])
    r.movedBlocks = []
    expect(ensureMovedBlocks(r, opts).movedBlocks).toBe(r.movedBlocks)
    const off = result([del('a'), eq('x')])
    ensureMovedBlocks(off, { detectMoved: false })
    expect(off.movedBlocks).toEqual([])
    expect(off.stats.movedLines).toBe(0)
    expect(off.rows[0].leftMovedId).toBeUndefined()
  })

  it('finds five lines moved from the top to the bottom and tags both hunks', () => {
    const five = ['one', 'two', 'three', 'four', 'five']
    const r = result([...five.map(del), eq('m1'), eq('m2'), ...five.map(add)])
    ensureMovedBlocks(r, opts)
    expect(r.movedBlocks).toHaveLength(1)
    expect(r.movedBlocks![0]).toMatchObject({ id: 0, lineCount: 5, leftStartLine: 1, rightStartLine: 3, leftStartRow: 0, leftEndRow: 4, rightStartRow: 7, rightEndRow: 11 })
    expect(r.hunks.map((h) => h.movedId)).toEqual([0, 0])
    expect(r.stats.movedLines).toBe(5)
  })

  it('ignores a window that occurs 33 times, comment-only stretches and a pattern that does not compile', () => {
    const common = ['{', '}', ';']
    const rights: Array<[RowKind, null, string]> = []
    for (let k = 0; k < 33; k++) { rights.push(...common.map(add)); rights.push(...[`x${k}`].map(add)) }
    const r = result([...common.map(del), eq('m'), ...rights])
    ensureMovedBlocks(r, opts)
    expect(r.movedBlocks).toEqual([])

    const c = result([del('// a'), del('// b'), del('// c'), eq('m'), add('// a'), add('// b'), add('// c')])
    ensureMovedBlocks(c, { ...opts, ignoreComments: true })
    expect(c.movedBlocks).toEqual([])

    const p = result([del('p'), del('q'), del('r'), eq('m'), add('p'), add('q'), add('r')])
    ensureMovedBlocks(p, { ...opts, unimportantRegexes: ['('] })
    expect(p.movedBlocks).toHaveLength(1)
  })

  it.each([
    ['  a  b ', { whitespace: 'ignoreChanges' as const }, 'a b'],
    ['x = "// not" // yes', { ignoreComments: true }, 'x = "// not"'],
    ['v12 and 7', { ignoreNumbers: true }, 'v# and #'],
    ['Line\r', { ignoreLineEndings: true, ignoreCase: true }, 'line'],
    ['a -- b', { ignoreComments: true }, 'a'],
  ])('line key of %j', (text, o, key) => {
    expect(moveKey(text, o, [])).toBe(key)
  })
})

describe('folds, unified items and geometry', () => {
  it('unified hunk headers name the line before an empty range, as diff -u does', () => {
    const cases: Array<[[number, number, number, number], string]> = [
      [[318, 0, 318, 1], '@@ -317,0 +318,1 @@'],
      [[1, 0, 1, 2], '@@ -0,0 +1,2 @@'],
      [[5, 2, 4, 0], '@@ -5,2 +3,0 @@'],
      [[7, 3, 9, 1], '@@ -7,3 +9,1 @@'],
    ]
    for (const [[leftStartLine, leftLineCount, rightStartLine, rightLineCount], want] of cases)
      expect(unifiedHunkHeader({ leftStartLine, leftLineCount, rightStartLine, rightLineCount })).toBe(want)
  })
  const gap = (n: number) => Array.from({ length: n }, (_, i) => eq(`s${i}`))
  it('folds a run of ten between two changes into 3 + 4 + 3 and keeps a run of nine', () => {
    const ten = result([['changed', 'a', 'b'], ...gap(10), ['changed', 'c', 'd']])
    const items = buildDisplayItems(ten.rows, ten.rows.map((_, i) => i), true, true, new Set())
    expect(items.map((x) => x.type).join(',')).toBe('row,row,row,row,fold,row,row,row,row')
    const fold = items[4]
    expect(fold).toMatchObject({ type: 'fold', id: '4-7', count: 4, leftRange: 'L 5–8', rightRange: 'R 5–8' })
    expect(buildDisplayItems(ten.rows, ten.rows.map((_, i) => i), true, true, new Set(['4-7'])).every((x) => x.type === 'row')).toBe(true)
    const nine = result([['changed', 'a', 'b'], ...gap(9), ['changed', 'c', 'd']])
    expect(buildDisplayItems(nine.rows, nine.rows.map((_, i) => i), true, true, new Set()).every((x) => x.type === 'row')).toBe(true)
    expect(buildDisplayItems(ten.rows, ten.rows.map((_, i) => i), true, false, new Set()).every((x) => x.type === 'row')).toBe(true)
  })

  it('unified items: header, then removed lines, then added lines; the row map points at them', () => {
    const r = result([eq('a'), ['changed', 'b', 'B'], ['changed', 'c', 'C'], add('d'), eq('e')])
    const items = buildUnifiedItems(r.rows, r.hunks, buildDisplayItems(r.rows, r.rows.map((_, i) => i), false, true, new Set()))
    const shape = items.map((x) => (x.type === 'line' ? x.prefix + x.text : x.type))
    expect(shape).toEqual([' a', 'header', '-b', '-c', '+B', '+C', 'header', '+d', ' e'])
    const map = rowToItem(r.rows.length, items)
    expect(Array.from(map)).toEqual([0, 2, 3, 7, 8])
  })

  it('a one-sided hunk draws a 2 px sliver on the empty side; values are clamped', () => {
    const r = result([eq('a'), add('x'), add('y'), eq('b')])
    const b = hunkBands(r.hunks[0], r.rows, (row) => row * 20, (row) => row * 20 + 20)!
    expect(b.right).toEqual({ top: 20, bottom: 60 })
    expect(b.left).toEqual({ top: 20, bottom: 22 })
    const s = ribbonShape({ top: -500, bottom: 10 }, { top: 0, bottom: 900 }, 44, 300)
    expect(s.top).toBe('M 0 -48 C 19.36 -48, 24.64 0, 44 0')
    expect(s.bottom).toBe('M 0 10 C 19.36 10, 24.64 348, 44 348')
  })

  it('the minimap marks at most 350 hunks spread over the whole file', () => {
    expect(sampleIndexes(1000, 350)).toHaveLength(350)
    expect(sampleIndexes(1000, 350).at(-1)).toBe(997)
    const hunks: DiffHunk[] = Array.from({ length: 1000 }, (_, i) => ({ id: i, startRow: i * 2, endRow: i * 2, leftStartLine: 1, leftLineCount: 1, rightStartLine: 1, rightLineCount: 1, kind: 'changed' }))
    const map = Int32Array.from({ length: 2000 }, (_, i) => i)
    const marks = hunkMarks(hunks, map, 2000)
    expect(marks).toHaveLength(350)
    expect(marks.at(-1)!.top).toBeGreaterThan(99)
    expect(marks[0].height).toBe(1.2)
  })

  it('the wheel shifts long lines sideways only when they overflow, and never past either end', () => {
    const cases: Array<[Partial<WheelEvent>, number, number, number | null]> = [
      [{ shiftKey: true, deltaX: 0, deltaY: 40 }, 100, 10, 50],
      [{ shiftKey: false, deltaX: 30, deltaY: 5 }, 100, 90, 100],
      [{ shiftKey: false, deltaX: -30, deltaY: 5 }, 100, 10, 0],
      [{ shiftKey: false, deltaX: 5, deltaY: 30 }, 100, 10, null],
      [{ shiftKey: true, deltaX: 0, deltaY: 40 }, 0, 0, null],
    ]
    for (const [e, overflow, at, want] of cases) expect(wheelShift(e as WheelEvent, overflow, at)).toBe(want)
  })
  it('measures: font clamp, row height, columns, defaults, language', () => {
    expect(clampFont(40)).toBe(26)
    expect(rowHeightFor(26)).toBe(41)
    expect(clampFont(0)).toBe(13)
    expect(textColumns('\tab中', 4)).toBe(8)
    expect(textColumns('😀', 4)).toBe(2)
    // Plain lines take the quick count; the first wide character or tab anywhere falls back to the full one.
    for (const [text, cols] of [['', 0], ['plain ascii é ⸿', 15], ['x'.repeat(300) + '\t', 304], ['ab⺀', 4], ['a😀b', 4]] as const) {
      expect(textColumns(text, 4)).toBe(cols)
    }
    expect(optionsFromDefaults({ movedMinLines: 50, algorithm: 'Patience', whitespace: 'ignoreAll', ignoreCase: 'yes' }, true))
      .toMatchObject({ movedMinLines: 20, algorithm: 'myers', whitespace: 'ignoreAll', ignoreCase: false, computeInline: true })
    expect(optionsFromDefaults({ movedMinLines: 25 }, false).movedMinLines).toBe(20)
    expect(guessLanguage('', '[1, 2]')).toBe('json')
    expect(guessLanguage('', '<a>x</a>')).toBe('xml')
    expect(guessLanguage('main.ts', '')).not.toBe('plaintext')
  })
})

describe('piecewise comparison with anchors', () => {
  it('an anchor that crosses the new one or shares a line is dropped', () => {
    expect(insertAnchor([[10, 40]], 5, 50)).toEqual([[5, 50]])
    expect(insertAnchor([[2, 2], [10, 40]], 5, 20)).toEqual([[2, 2], [5, 20], [10, 40]])
    expect(insertAnchor([[5, 9]], 5, 20)).toEqual([[5, 20]])
    expect(insertAnchor([[1, 1]], 0, 3)).toEqual([[1, 1]])
  })

  it('cuts the texts at the usable anchors and keeps a one-empty-line piece', () => {
    const segs = segmentsFor(['a', '', 'c'], ['x', 'y', '', 'z'], [[2, 3], [9, 9]])
    expect(segs).toEqual([
      { left: ['a'], right: ['x', 'y'], leftBefore: 0, rightBefore: 0 },
      { left: [''], right: [''], leftBefore: 1, rightBefore: 2 },
      { left: ['c'], right: ['z'], leftBefore: 2, rightBefore: 3 },
    ])
    const tx = segmentTexts(segs[1])
    expect(tx.sentinel).toBe(true)
    expect(tx.left.split('\n')).toHaveLength(2)
    const piece = result([eq(''), eq(tx.left.split('\n')[1])])
    expect(dropSentinel(piece).rows).toHaveLength(1)
  })

  it('concatenation shifts rows, hunks and line numbers', () => {
    const a = result([['changed', 'a', 'x'], add('y')])
    const b = result([eq('')])
    const c = result([['changed', 'c', 'z']])
    const segs = segmentsFor(['a', '', 'c'], ['x', 'y', '', 'z'], [[2, 3]])
    const r = concatResults([{ seg: segs[0], result: a }, { seg: segs[1], result: b }, { seg: segs[2], result: c }])
    expect(r.rows.map((x) => [x.rowIndex, x.leftLineNo, x.rightLineNo, x.hunkId])).toEqual([[0, 1, 1, 0], [1, null, 2, 1], [2, 2, 3, null], [3, 3, 4, 2]])
    expect(r.hunks.map((h) => [h.id, h.startRow, h.leftStartLine, h.rightStartLine])).toEqual([[0, 0, 1, 1], [1, 1, 2, 2], [2, 3, 3, 4]])
    expect(r.stats.totalHunks).toBe(3)
    expect(r.movedBlocks).toBeUndefined()
    expect(shiftWindow(result([eq('a')]), 2001, 1).rows[0].leftLineNo).toBe(2001)
  })
})

describe('edits, undo and saving rules', () => {
  it('copying a left-only hunk of three lines inserts them on the right and back again removes them', () => {
    const h: DiffHunk = { id: 0, startRow: 1, endRow: 3, leftStartLine: 2, leftLineCount: 3, rightStartLine: 2, rightLineCount: 0, kind: 'leftOnly' }
    const e = copyHunk(h, 'left', 'a\nb\nc\nd\ne', 'a\ne')
    expect(e).toEqual({ text: 'a\nb\nc\nd\ne', start: 2, removed: 0, added: 3, from: 1 })
    expect(copyHunk(h, 'right', 'a\ne', 'a\nb\nc\nd\ne').text).toBe('a\ne')
  })

  it('copying one left-only line lands after the last right line of an earlier row', () => {
    const r = result([...Array.from({ length: 7 }, (_, i) => eq(`l${i}`)), del('new')])
    const e = copyLine(r.rows, 7, 'left', Array.from({ length: 7 }, (_, i) => `l${i}`).join('\n'))!
    expect(e.start).toBe(8)
    expect(e.text.split('\n')[7]).toBe('new')
    expect(copyLine(r.rows, 0, 'left', 'x')).toBeNull()
  })

  it('inline commit: unchanged or empty for a missing line does nothing; a new line is inserted', () => {
    const r = result([eq('a'), del('b')])
    expect(commitInline(r.rows, 1, 'right', null, '', '', 'a')).toBeNull()
    expect(commitInline(r.rows, 0, 'right', 1, 'a', 'a', 'a')).toBeNull()
    expect(commitInline(r.rows, 1, 'right', null, '', 'B', 'a')!.text).toBe('a\nB')
  })

  it('undo keeps the 50 newest snapshots and at least one over the size cap', () => {
    let stack: Array<{ leftText: string; rightText: string }> = []
    for (let i = 0; i < 51; i++) stack = pushBounded(stack, { leftText: String(i), rightText: '' })
    expect(stack).toHaveLength(50)
    expect(stack[0].leftText).toBe('1')
    const big = 'x'.repeat(16_777_217)
    expect(pushBounded([{ leftText: 'a', rightText: '' }], { leftText: big, rightText: '' })).toHaveLength(1)
  })

  it('bookmarks shift with edits and toggle across sides', () => {
    const marks = [{ side: 'left' as const, line: 2 }, { side: 'left' as const, line: 5 }, { side: 'left' as const, line: 9 }, { side: 'right' as const, line: 5 }]
    expect(shiftBookmarks(marks, 'left', 4, 3, 1)).toEqual([{ side: 'left', line: 2 }, { side: 'left', line: 7 }, { side: 'right', line: 5 }])
    const row = result([add('x')]).rows[0]
    expect(toggleBookmark([], row, 'left')).toEqual([{ side: 'right', line: 1 }])
    expect(toggleBookmark([{ side: 'right', line: 1 }], row, 'left')).toEqual([])
  })

  it('switches to window mode only for the size refusal of a local text file', () => {
    const local = '文件过大: /data/big.log 超过文本对比上限 64MB，请调大偏好设置上限或改用十六进制比较 / exceeds 64MB text limit'
    expect(isLocalTooLarge(local, '/data/big.log', isDocumentPath)).toBe(true)
    expect(isLocalTooLarge('SFTP 文件体积超过 64 MB 限制 / SFTP file exceeds 64 MB limit', 'remote://p/big.log', isDocumentPath)).toBe(false)
    expect(isLocalTooLarge(local, 'git::/r::HEAD::big.log', isDocumentPath)).toBe(false)
    expect(isLocalTooLarge('IO 错误: exceeds nothing', '/data/a.txt', isDocumentPath)).toBe(false)
  })

  it('the chosen label decides the byte-order mark; outside changes compare paths exactly', () => {
    expect(withBomFor('UTF-8', true)).toBe(false)
    expect(withBomFor('UTF-8 BOM', false)).toBe(true)
    expect(withBomFor('UTF-16 LE', true)).toBe(true)
    expect(affectedSides(['/a/X.txt'], '/a/x.txt', '/a/X.txt')).toEqual(['right'])
    expect(affectedSides(['/a\\b.txt'], '/a/b.txt', '')).toEqual([])
    expect(affectedSides([], '/a', '/b')).toEqual(['left', 'right'])
  })
})

describe('find and replace', () => {
  const rows = result([eq('key=1'), ['changed', 'a b', 'a  b']]).rows
  it('group references work with the regex toggle and match lists follow row order', () => {
    const { re } = buildPattern('(\\w+)=', { matchCase: false, wholeWord: false, regex: true })
    expect(findMatches(rows, re!).list.map((m) => m.side)).toEqual(['left', 'right'])
    expect(replaceAllIn('key=1\nx=2', re!, '$1:', true)).toEqual({ text: 'key:1\nx:2', count: 2 })
    expect(replaceAllIn('key=1', re!, '$1:', false).text).toBe('$1:1')
  })
  it('an invalid pattern reports its error; whole word and empty matches', () => {
    expect(buildPattern('(', { matchCase: false, wholeWord: false, regex: true }).error).not.toBe('')
    const { re } = buildPattern('a', { matchCase: true, wholeWord: true, regex: false })
    expect(findMatches(result([eq('a ab a')]).rows, re!).list).toHaveLength(4)
    const empty = buildPattern('x*', { matchCase: false, wholeWord: false, regex: true }).re!
    expect(findMatches(result([eq('ab')]).rows, empty).list.length).toBeGreaterThan(0)
  })
})

describe('format and sort', () => {
  it.each([
    ['lines-sort', 'b\na\n', 'a\nb\n'],
    ['lines-sort-unique', 'b\na\nb', 'a\nb'],
    ['trim-trailing', 'a  \r\nb\t', 'a\r\nb'],
    ['json-sort', '{"b":1,"a":{"d":2,"c":[3]}}', '{\n  "a": {\n    "c": [\n      3\n    ],\n    "d": 2\n  },\n  "b": 1\n}'],
    ['xml', '<a><b>x</b><c/></a>', '<a>\n  <b>x</b>\n  <c/>\n</a>'],
    ['xml', '<p>one <b>two</b> three</p>', '<p>one <b>two</b> three</p>'],
  ] as const)('%s', (op, input, out) => {
    expect(transformText(op, input)).toBe(out)
  })
  it('json depth: 128 nested arrays pass, 129 fail; unclosed XML fails', () => {
    expect(() => transformText('json', '['.repeat(128) + '1' + ']'.repeat(128))).not.toThrow()
    expect(() => transformText('json', '['.repeat(129) + '1' + ']'.repeat(129))).toThrow(/128/)
    expect(() => transformText('xml', '<a><!-- x')).toThrow(/comment/)
    expect(() => transformText('xml', 'plain')).toThrow(/XML/)
  })
})

describe('very long lines are drawn cut', () => {
  it('cuts plain lines and spans at the cap with one mark, never inside a surrogate pair', async () => {
    const { SHOWN_LINE_CHARS, shownPart, resultWidest: widest } = await import('../src/components/diff/display')
    const { makeLineRenderer, spansHtml } = await import('../src/components/diff/codeHtml')
    const long = 'a'.repeat(SHOWN_LINE_CHARS - 1) + '😀' + 'b'.repeat(500)
    expect(shownPart(long)).toEqual({ text: 'a'.repeat(SHOWN_LINE_CHARS - 1), hidden: 502 })
    const html = makeLineRenderer()(long, { language: 'plaintext', symbols: false, find: null, plainFind: false })
    expect(html.endsWith('<span class="pv-cut">… 502 more characters not shown</span>')).toBe(true)
    const spans = spansHtml([{ text: 'x'.repeat(SHOWN_LINE_CHARS - 2), changed: false }, { text: 'yyyy', changed: true }, { text: 'zz', changed: false }], false, null)
    expect(spans).toBe('x'.repeat(SHOWN_LINE_CHARS - 2) + '<span class="pv-chg">yy</span><span class="pv-cut">… 4 more characters not shown</span>')
    // The scroll width follows what is drawn, not the whole line.
    const r = result([['changed', 'q'.repeat(5_000_000), 'short']])
    expect(widest(r, 4)).toBeLessThan(SHOWN_LINE_CHARS + 100)
  })
})
