import { describe, expect, it } from 'vitest'
import {
  VisualMap, alignInPage, applyHexDigit, formatCopy, inspectBytes, normalizeOptions, pageStartFor, parseByteInput,
  parseFindPattern, parseOffsetInput, pickBookmark, pickDiff, reportText, selectionFor, statusText, toggleBookmark,
} from '../src/views/hexCompare/hexLogic'
import type { HexAlignSegment, HexScanSummary } from '../src/views/hexCompare/hexTypes'
import { hexLabel } from '../src/views/hexCompare/hexLabels'
import { currentLocale, messageTables } from '../src/i18n'

const seg = (kind: HexAlignSegment['kind'], leftOffset: number, leftLen: number, rightOffset: number, rightLen: number): HexAlignSegment =>
  ({ kind, leftOffset, leftLen, rightOffset, rightLen })
const en = (_zh: string, e: string) => e
const zh = (z: string) => z
const size = (n: number) => `${n}B`

describe('visual positions in resync mode', () => {
  // A 3-byte insertion at 100 of a 1000-byte file.
  const map = new VisualMap([seg('equal', 0, 100, 0, 100), seg('insert', 100, 0, 100, 3), seg('equal', 100, 900, 103, 900)])
  it('lays gaps against the inserted bytes and maps offsets back', () => {
    expect(map.length).toBe(1003)
    expect(map.at(99)).toEqual({ left: 99, right: 99, kind: 'equal' })
    expect([100, 101, 102].map((v) => map.at(v))).toEqual([0, 1, 2].map((k) => ({ left: null, right: 100 + k, kind: 'insert' })))
    expect(map.at(103)).toEqual({ left: 100, right: 103, kind: 'equal' })
    expect(map.at(1003)).toBeNull()
    expect(map.visualOf('left', 100)).toBe(103)
    expect(map.visualOf('right', 101)).toBe(101)
    expect(map.visualOf('left', 999)).toBe(1002)
  })
  it('gives the smallest file ranges a page covers', () => {
    expect(map.rangesFor(96, 104)).toEqual({ leftOffset: 96, leftLen: 5, rightOffset: 96, rightLen: 8 })
    expect(map.rangesFor(100, 103)).toEqual({ leftOffset: 0, leftLen: 0, rightOffset: 100, rightLen: 3 })
    expect(map.diffStretches()).toEqual([{ start: 100, length: 3 }])
  })
})

describe('navigation', () => {
  const st = [{ start: 100, length: 4 }, { start: 200, length: 1 }]
  it.each([
    [50, false, 100, false], [100, false, 200, false], [200, false, 100, true],
    [200, true, 100, false], [100, true, 200, true], [150, true, 100, false],
  ])('from %i backward=%s picks %i (wrapped %s)', (ref, back, start, wrapped) => {
    expect(pickDiff(st, ref, back)).toEqual({ stretch: st.find((s) => s.start === start), wrapped })
  })
  it('selects a found stretch whole up to 64 bytes, else its first byte', () => {
    expect(selectionFor(10, 4)).toEqual({ anchor: 10, cursor: 13 })
    expect(selectionFor(10, 64)).toEqual({ anchor: 10, cursor: 73 })
    expect(selectionFor(10, 65)).toEqual({ anchor: 10, cursor: 10 })
  })
  it('rounds a page start down to a row and clamps it', () => {
    expect(pageStartFor(37, 1000, 16)).toBe(32)
    expect(pageStartFor(5000, 1000, 16)).toBe(992)
    expect(pageStartFor(-3, 1000, 8)).toBe(0)
  })
  it('keeps bookmarks sorted and steps through them with wrapping', () => {
    let b = toggleBookmark([], 'left', 0x40)
    b = toggleBookmark(b, 'right', 0x10)
    expect(b.map((x) => `${x.side}:${x.label}`)).toEqual(['right:0x00000010', 'left:0x00000040'])
    expect(pickBookmark(b, 0x40, false)?.offset).toBe(0x10)
    expect(pickBookmark(b, 0x10, true)?.offset).toBe(0x40)
    expect(toggleBookmark(b, 'left', 0x40)).toHaveLength(1)
  })
})

describe('input parsing', () => {
  it.each([
    ['0x00000100', 256], ['ff', 255], ['#256', 256], ['  0X1a ', 26], ['#', null], ['-5', null], ['#-5', null], ['0xZZ', null], ['', null],
  ])('offset %j -> %j', (text, want) => expect(parseOffsetInput(text)).toBe(want))
  it('reads find patterns in hex with prefixes and separators, and ASCII as UTF-8', () => {
    expect(parseFindPattern('0xDE, 0xAD', 'hex')).toEqual([0xde, 0xad])
    expect(parseFindPattern('de_ad-BE ef', 'hex')).toEqual([0xde, 0xad, 0xbe, 0xef])
    expect(parseFindPattern('ABC', 'hex')).toBe('invalid')
    expect(parseFindPattern('0x', 'hex')).toBe('invalid')
    expect(parseFindPattern('xyz1', 'hex')).toBe('invalid')
    expect(parseFindPattern('   ', 'hex')).toBeNull()
    expect(parseFindPattern('hé', 'ascii')).toEqual([0x68, 0xc3, 0xa9])
  })
  it('edits a byte by halves and from the prompt', () => {
    const high = applyHexDigit(0x12, 0xa, 'high')
    expect(high).toBe(0xa2)
    expect(applyHexDigit(high, 0xb, 'low')).toBe(0xab)
    expect(parseByteInput('0x7')).toBe(7)
    expect(parseByteInput('FF')).toBe(255)
    expect(parseByteInput('100')).toBeNull()
    expect(parseByteInput('g')).toBeNull()
  })
})

describe('copy formats and the inspector', () => {
  it('writes hex, a C array of 12 per line, and Base64', () => {
    const bytes = Array.from({ length: 14 }, (_, i) => i * 17)
    expect(formatCopy([0xde, 0xad, 1], 'Hex')).toBe('DE AD 01')
    expect(formatCopy(bytes, 'C Array')).toBe(
      'const unsigned char data[14] = {\n' +
      '  0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB,\n' +
      '  0xCC, 0xDD\n};')
    expect(formatCopy([0xde, 0xad, 0xbe, 0xef], 'Base64')).toBe('3q2+7w==')
  })
  it('reads numbers in both byte orders', () => {
    expect(inspectBytes([0x01, 0x02, 0x03, 0x04], true)).toEqual({ u8: '1', i8: '1', bin: '00000001', u16: '513', i16: '513', u32: '67305985', f32: '1.53999e-36' })
    expect(inspectBytes([0xff, 0xfe], false)).toEqual({ u8: '255', i8: '-1', bin: '11111111', u16: '65534', i16: '-2' })
    expect(inspectBytes([0x00, 0x00, 0x80, 0x3f], true)?.f32).toBe('1')
    expect(inspectBytes([], true)).toBeNull()
  })
})

describe('status and report texts', () => {
  const scan: HexScanSummary = { leftSize: 10, rightSize: 12, maxSize: 12, diffBytes: 5, diffRanges: [{ startOffset: 2, length: 3 }, { startOffset: 10, length: 2 }], truncatedRanges: true }
  it('marks a cut range list with +', () => {
    expect(statusText(en, size, scan, null)).toBe('Hex compare · L 10B / R 12B · 5 diff bytes (2+ ranges)')
    expect(statusText(zh, size, { ...scan, truncatedRanges: false }, null)).toBe('十六进制对比 · 左 10B / 右 12B · 差异字节 5 (2 段)')
  })
  it('summarises offset and resync compares', () => {
    expect(reportText(en, size, '/a', '/b', scan, null)).toBe([
      'Paravonix — Hex Compare Summary', '='.repeat(40), 'Left File:  /a', 'Right File: /b',
      'Mode:       Offset Positional Compare', 'Sizes:      L=10B (10 B)  |  R=12B (12 B)',
      'Diff Stats: 5 differing byte(s), 2 diff range(s)', '', '--- Diff Ranges (up to 200) ---',
      '#1 0x00000002 .. 0x00000004 (3 B)', '#2 0x0000000A .. 0x0000000B (2 B)', ''].join('\n'))
    const segs = [seg('equal', 0, 1, 0, 1), ...Array.from({ length: 201 }, (_, i) => seg('insert', 1, 0, 1 + i, 1))]
    const aligned = { leftSize: 1, rightSize: 202, segments: segs, diffSegments: 201, leftDiffBytes: 0, rightDiffBytes: 201, resyncPoints: 7, truncated: false }
    const text = reportText(zh, size, '/a', '/b', scan, aligned).split('\n')
    expect(text.slice(0, 4)).toEqual(['霁岚比对 Paravonix — 十六进制对比摘要', '='.repeat(40), '左侧文件:  /a', '右侧文件: /b'])
    expect(text[6]).toBe('Diff Stats: 201 diff segment(s), L=0 B, R=201 B, resync points=7')
    expect(text[9]).toBe('#1 [INSERT] L:0x00000001 (0 B)  ⇄  R:0x00000001 (1 B)')
    expect(text[text.length - 2]).toBe('... 1 more segment(s) omitted')
  })
})

describe('options and labels', () => {
  it('takes only valid defaults', () => {
    expect(normalizeOptions({ bytesPerRow: 12, resyncEnabled: 'yes', resyncWindow: 32, littleEndian: false }))
      .toEqual({ bytesPerRow: 16, resyncEnabled: false, resyncWindow: 1024, littleEndian: false })
    expect(normalizeOptions({ bytesPerRow: 32, resyncEnabled: true, resyncWindow: 4096 }).resyncWindow).toBe(4096)
  })
  it('holds its own texts in en-US and zh-CN, the shared translation elsewhere', () => {
    currentLocale.value = 'en-US'
    expect(hexLabel('nextDiff')).toBe('Next Diff')
    currentLocale.value = 'zh-CN'
    expect(hexLabel('prevDiff')).toBe('上一差异')
    currentLocale.value = 'hi-IN'
    expect(hexLabel('nextDiff')).toBe(messageTables['hi-IN'].nextDiff)
    const table = messageTables['hi-IN'] as Record<string, string | undefined>
    const saved = table.dataInspector
    delete table.dataInspector
    expect(hexLabel('dataInspector')).toBe('Byte Data Inspector')
    table.dataInspector = saved
    expect(hexLabel('noSuchKey')).toBe('noSuchKey')
    currentLocale.value = 'en-US'
  })
})

describe('in-page aligner', () => {
  it('finds a 3-byte insertion and marks the rest of a longer file as not aligned', () => {
    const left = Array.from({ length: 300 }, (_, i) => (i * 7 + 3) & 0xff)
    const right = [...left.slice(0, 100), 0xaa, 0xaa, 0xaa, ...left.slice(100)]
    const r = alignInPage(left, right, 300, 303, 1024, 8)
    expect(r.segments).toEqual([seg('equal', 0, 100, 0, 100), seg('insert', 100, 0, 100, 3), seg('equal', 100, 200, 103, 200)])
    expect(r.resyncPoints).toBe(1)
    expect(r.truncated).toBe(false)
    expect(alignInPage(left, left, 100_000, 300, 16, 8).truncated).toBe(true)
  })
  it('replaces a window at a time when nothing matches', () => {
    const r = alignInPage(new Array(40).fill(0), new Array(40).fill(255), 40, 40, 16, 8)
    expect(r.segments).toEqual([seg('replace', 0, 40, 0, 40)])
    expect(r.resyncPoints).toBe(0)
  })
})
