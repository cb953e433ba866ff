// @vitest-environment node
// The in-page text engine against the native side (build/bin/paravonix-invoke), GNU patch, git and sha256sum.
import { describe, test, expect, beforeAll, afterAll } from 'vitest'
import { execFileSync, spawnSync } from 'node:child_process'
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { diffTextsWeb, exportUnifiedPatchWeb, mergeThreeWayWeb, type TextDiffOptions } from '../src/engine/textDiff'
import type { TextDiffResult } from '../src/core/wire/textDiff'
import {
  encodeTextWeb, readTextFileWeb, renamePathWeb, resetMemoryFs, StreamingSha256, writeRawBytesWeb, touchPathWeb, memoryFile,
  deletePathWeb, createDirPathWeb, memoryFsPaths,
} from '../src/engine/fileStore'

const invoke = join(resolve(process.env.PARAVONIX_BUILD_DIR ?? resolve(__dirname, '../../build')), 'bin', 'paravonix-invoke')
const native = (cmd: string, args: unknown) =>
  JSON.parse(execFileSync(invoke, [cmd], { input: JSON.stringify(args), maxBuffer: 256 << 20 }).toString())

let work: string
beforeAll(() => {
  work = mkdtempSync(join(tmpdir(), 'inpage-text-'))
})
afterAll(() => {
  if (work) rmSync(work, { recursive: true, force: true })
})

function rng(seed: number) {
  let s = seed >>> 0
  return () => ((s = (s * 1664525 + 1013904223) >>> 0) / 0x100000000)
}
// Pairs with repeated lines, scattered edits, moves and CR LF lines.
function pair(seed: number, n: number): [string, string] {
  const r = rng(seed)
  const vocab = ['{', '}', '', 'return x', '  i++', 'end', '// note']
  const line = () => (r() < 0.3 ? vocab[Math.floor(r() * vocab.length)] : `line ${Math.floor(r() * n * 3)} 值`)
  const left = Array.from({ length: n }, line)
  const right: string[] = []
  for (let i = 0; i < left.length; i++) {
    const p = r()
    if (p < 0.05) continue
    if (p < 0.1) right.push(line())
    else if (p < 0.15) right.push(left[i].replace(/\d/, 'x'))
    else right.push(left[i])
    if (r() < 0.04) right.push(line())
  }
  if (seed % 3 === 0) right.splice(Math.floor(n / 2), 0, ...left.slice(1, 6))
  const eol = seed % 4 === 1 ? '\r\n' : '\n'
  return [left.join(eol) + (seed % 2 ? eol : ''), right.join(eol)]
}

// Native writes null for absent values and approximate false; the page leaves them out.
function norm(r: TextDiffResult) {
  const changedChars = (spans: { text: string; changed: boolean }[] | null) =>
    spans ? spans.filter((s) => s.changed).reduce((a, s) => a + Array.from(s.text).length, 0) : null
  return {
    rows: r.rows.map((x) => [x.rowIndex, x.kind, x.hunkId ?? null, x.leftLineNo ?? null, x.rightLineNo ?? null, x.leftText ?? null, x.rightText ?? null,
      changedChars(x.leftSpans), changedChars(x.rightSpans), x.leftMovedId ?? null, x.rightMovedId ?? null]),
    hunks: r.hunks.map((h) => ({ ...h, movedId: h.movedId ?? null })),
    stats: { ...r.stats, movedLines: r.stats.movedLines ?? 0 },
    movedBlocks: r.movedBlocks ?? [],
    approximate: !!r.approximate,
  }
}

describe.skipIf(!existsSync(invoke))('line diff against the native side', () => {
  const cases: [string, string, string, TextDiffOptions][] = [
    ['empty vs text', '', 'a\nb', {}],
    ['final LF only on the right', 'a\nb', 'a\nc\n', {}],
    ['identical', 'x\ny\n', 'x\ny\n', {}],
    ['CR LF against LF', 'a\r\nb\r\n', 'a\nb\n', {}],
    ['all different', 'a\nb\nc', 'd\ne\nf', {}],
  ]
  for (let seed = 1; seed <= 12; seed++) {
    const [l, r] = pair(seed, 40 + seed * 37)
    cases.push([`random ${seed}`, l, r, {}])
    cases.push([`random ${seed} patience`, l, r, { algorithm: 'patience' }])
  }
  test.each(cases)('%s', (_name, left, right, options) => {
    const ours = diffTextsWeb(left, right, options)
    const theirs = native('diff_texts_cmd', { left, right, options })
    expect(norm(ours)).toEqual(norm(theirs))
  })

  // Options whose line keys the page builds like the native side (comments are keyed differently by design).
  const L = 'Alpha  beta\n\n  gamma 12\nint a; // one\n/* c */ x\n# sharp\n\nDelta\n'
  const R = 'alpha beta\n  Gamma 7.5\n\nint a; // two\nx\n-- dash\nDelta  \n\n'
  test.each([
    [{ ignoreCase: true }], [{ whitespace: 'ignoreAll' }], [{ whitespace: 'ignoreChanges' }], [{ whitespace: 'ignoreLeading' }],
    [{ whitespace: 'ignoreTrailing' }], [{ ignoreBlankLines: true }], [{ ignoreNumbers: true }], [{ unimportantRegexes: ['\\d+'] }],
    [{ wordLevelInline: true }], [{ ignoreCase: true, whitespace: 'ignoreAll', ignoreBlankLines: true }], [{ ignoreLineEndings: false }],
  ] as [TextDiffOptions][])('options %j', (options) => {
    for (const [left, right] of [[L, R], pair(5, 120), pair(6, 150)]) {
      const ours = diffTextsWeb(left, right, options)
      const theirs = native('diff_texts_cmd', { left, right, options })
      expect(norm(ours)).toEqual(norm(theirs))
      if (options.wordLevelInline) expect(ours.rows.map((r) => r.leftSpans)).toEqual(theirs.rows.map((r: { leftSpans: unknown }) => r.leftSpans))
    }
  })

  test('unimportant patterns are capped as natively: 32 taken, none over 1,024 bytes', async () => {
    const { compileUnimportant } = await import('../src/engine/movedBlocks')
    expect(compileUnimportant(['x'.repeat(1025), ' ', '(', ...Array.from({ length: 40 }, (_, i) => `p${i}`)]).map((r) => r.source)).toEqual(
      Array.from({ length: 31 }, (_, i) => `p${i}`))
    const patterns = ['a'.repeat(1025), ...Array.from({ length: 31 }, () => 'zz'), '\\d+']
    const [left, right] = ['v1\n', 'v2\n']
    expect(norm(diffTextsWeb(left, right, { unimportantRegexes: patterns }))).toEqual(norm(native('diff_texts_cmd', { left, right, options: { unimportantRegexes: patterns } })))
  })

  test('comments: only whole-line and block comments leave the line key; move keys drop trailing ones', async () => {
    const { moveKey } = await import('../src/engine/movedBlocks')
    const r = diffTextsWeb('int a; // one\n# x\n', 'int a; // two\n-- y\n', { ignoreComments: true })
    expect(r.rows.map((x) => x.kind)).toEqual(['changed', 'unimportant', 'equal'])
    expect(moveKey('int a; // one', { ignoreComments: true }, [])).toBe(moveKey('int a; // two', { ignoreComments: true }, []))
    expect(moveKey('s = "a // b" -- c', { ignoreComments: true }, [])).toBe('s = "a // b"')
    expect(moveKey('x = 7.5', { ignoreNumbers: true }, [])).toBe('x = #.#')
  })

  test('large pair with scattered changes', () => {
    const [l, r] = pair(99, 20000)
    expect(norm(diffTextsWeb(l, r, { computeInline: false }))).toEqual(norm(native('diff_texts_cmd', { left: l, right: r, options: { computeInline: false } })))
  }, 60000)

  test('moved blocks', () => {
    const block = ['alpha()', 'beta()', 'gamma()', 'delta()']
    const left = ['start', ...block, 'middle 1', 'middle 2', 'middle 3', 'end'].join('\n')
    const right = ['start', 'middle 1', 'middle 2', 'middle 3', ...block, 'end'].join('\n')
    const options = { detectMoved: true }
    const ours = diffTextsWeb(left, right, options)
    expect(ours.movedBlocks!.length).toBe(1)
    expect(norm(ours)).toEqual(norm(native('diff_texts_cmd', { left, right, options })))
  })
})

describe.skipIf(!existsSync(invoke))('three-way merge against the native side', () => {
  const base = Array.from({ length: 30 }, (_, i) => `line ${i}`)
  const edit = (at: number[], tag: string) => base.map((l, i) => (at.includes(i) ? `${l} ${tag}` : l))
  test.each([
    ['separate edits', edit([2, 10], 'L').join('\n'), base.join('\n') + '\n', edit([5, 20], 'R').join('\n')],
    ['one conflict', edit([3], 'L').join('\n'), base.join('\n'), edit([3, 25], 'R').join('\n')],
    ['same edit', edit([7], 'X').join('\n'), base.join('\n'), edit([7], 'X').join('\n')],
  ])('%s', (_n, left, baseText, right) => {
    expect(mergeThreeWayWeb(left, baseText, right)).toEqual(native('merge_three_way_cmd', { left, base: baseText, right }))
  })
})

describe('unified patch applies with GNU patch and git apply', () => {
  const pairs: [string, string, string][] = [
    ['final newline removed', 'a\nb\nc\n', 'a\nb\nc'],
    ['final newline added', 'a\nb\nc', 'a\nb\nc\n'],
    ['no final newline, last line changed', 'a\nb\nc', 'a\nb\nC'],
    ['insert at start', 'b\nc\n', 'a\nb\nc\n'],
    ['to empty', 'a\nb\n', ''],
    ['from empty', '', 'a\n'],
    ['CR LF lines', 'a\r\nb\r\n', 'a\r\nB\r\n'],
    ...[3, 4, 5].map((s): [string, string, string] => [`random ${s}`, ...pair(s * 11, 200)]),
  ]
  test.each(pairs)('%s', (_n, left, right) => {
    for (const radius of [3, 0]) {
      const patch = exportUnifiedPatchWeb('a/f.txt', 'b/f.txt', left, right, radius)
      // The page writes LF-only lines: compare with the right text in LF form.
      const want = right.replace(/\r\n/g, '\n')
      const dir = mkdtempSync(join(work, 'p-'))
      writeFileSync(join(dir, 'f.txt'), left.replace(/\r\n/g, '\n'))
      writeFileSync(join(dir, 'x.patch'), patch)
      const gp = spawnSync('patch', ['-F0', '--no-backup-if-mismatch', '-s', '-p1', '-i', 'x.patch'], { cwd: dir })
      expect(gp.status, `${patch}\n${gp.stdout}${gp.stderr}`).toBe(0)
      expect(readFileSync(join(dir, 'f.txt'), 'utf8')).toBe(want)
      writeFileSync(join(dir, 'f.txt'), left.replace(/\r\n/g, '\n'))
      const ga = spawnSync('git', ['apply', '--unidiff-zero', 'x.patch'], { cwd: dir })
      expect(ga.status, `${patch}\n${ga.stderr}`).toBe(0)
      expect(readFileSync(join(dir, 'f.txt'), 'utf8')).toBe(want)
    }
  })
  test('identical texts give the two header lines', () => {
    expect(exportUnifiedPatchWeb('l', 'r', 'a\n', 'a\n')).toBe('--- l\n+++ r\n')
  })
})

describe('texts read and saved like the native side', () => {
  const samples: [string, number[]][] = [
    ['utf8.txt', [...new TextEncoder().encode('héllo\r\n世界\r\n')]],
    ['utf8bom.txt', [0xef, 0xbb, 0xbf, ...new TextEncoder().encode('a\nb')]],
    ['utf16le.txt', [0xff, 0xfe, 0x61, 0, 0x0d, 0, 0x0a, 0, 0x16, 0x4e]],
    ['utf16be.txt', [0xfe, 0xff, 0, 0x61, 0, 0x0d, 0, 0x62]],
    ['empty.txt', []],
  ]
  test.skipIf(!existsSync(invoke)).each(samples)('read %s', async (name, bytes) => {
    resetMemoryFs(false)
    const file = join(work, name)
    writeFileSync(file, Uint8Array.from(bytes))
    await writeRawBytesWeb(`demo://t/${name}`, Uint8Array.from(bytes))
    const ours = await readTextFileWeb(`demo://t/${name}`)
    const theirs = native('read_text_file_cmd', { path: file, encodingOverride: null, pdfPassword: null })
    // The page names a UTF-8 file with a mark "UTF-8 BOM"; the native side "UTF-8" with hasBom.
    const pick = (d: Record<string, unknown>) => [d.content, d.encoding === 'UTF-8 BOM' ? 'UTF-8' : d.encoding, d.hasBom, d.lineEnding, d.lineCount, d.byteSize, d.isBinary, d.readOnly]
    expect(pick(ours as unknown as Record<string, unknown>)).toEqual(pick(theirs))
  })

  test.skipIf(!existsSync(invoke)).each([
    ['UTF-8', 'LF', false], ['UTF-8', 'CRLF', true], ['UTF-16 LE', 'CRLF', true], ['UTF-16 BE', 'CR', true],
  ])('save %s %s bom=%s', (encoding, lineEnding, withBom) => {
    const content = 'a\r\nb 世界\n😀'
    const file = join(work, `save-${encoding}-${lineEnding}.txt`)
    const st = native('save_text_file_cmd', { path: file, content, encoding, lineEnding, withBom })
    const ours = encodeTextWeb(content, encoding, lineEnding, withBom)
    expect([...ours.bytes]).toEqual([...readFileSync(file)])
    expect([ours.encoding.replace(' BOM', ''), ours.hasBom, ours.lineEnding]).toEqual([st.encoding, st.hasBom, st.lineEnding])
  })

  test('unsupported save encoding names the label', () => {
    expect(() => encodeTextWeb('x', ' GB18030 ', 'LF')).toThrow('当前离线环境不支持以 GB18030 编码保存')
  })
})

describe('in-memory file operations', () => {
  test('rename keeps time and content, never replaces an existing target, refuses bad names', async () => {
    resetMemoryFs()
    await touchPathWeb('demo://text/service_v1.ts', 1234)
    const before = memoryFile('demo://text/service_v1.ts')!
    const v2 = memoryFile('demo://text/service_v2.ts')!
    expect(await renamePathWeb('demo://text/service_v1.ts', 'service_old.ts')).toBe('demo://text/service_old.ts')
    expect(memoryFile('demo://text/service_old.ts')).toEqual(before)
    await expect(renamePathWeb('demo://text/service_old.ts', 'a/b')).rejects.toThrow('名称不能包含路径分隔符或非法字符 / Invalid name')
    await expect(renamePathWeb('demo://text/service_old.ts', 'service_v2.ts')).rejects
      .toThrow('目标路径已存在: demo://text/service_v2.ts / The target path already exists: demo://text/service_v2.ts')
    expect(memoryFile('demo://text/service_v2.ts')).toEqual(v2)
    expect(memoryFile('demo://text/service_old.ts')).toEqual(before)
    await expect(renamePathWeb('demo://nothing/x', 'y')).rejects.toThrow('未找到目标路径 / Path not found: demo://nothing/x')
  })

  // The same renames in memory and on disk through the native command: the same answer, the same files after.
  test.skipIf(!existsSync(invoke))('rename answers as the native command does', async () => {
    const tree: [string, string][] = [['f2/a.txt', 'a'], ['keep/important.txt', 'keep me'], ['file.txt', 'file'], ['g.txt', 'g']]
    const cases: [string, string][] = [
      ['f2', 'keep'], ['f2', 'file.txt'], ['g.txt', 'file.txt'], ['g.txt', 'keep'], ['f2', 'f2'], ['g.txt', 'g.txt'], ['f2', 'fresh'], ['g.txt', 'h.txt'],
    ]
    const listDisk = (dir: string): string[] => spawnSync('find', [dir, '-type', 'f', '-printf', '%P\n']).stdout.toString().split('\n').filter(Boolean).sort()
    for (const [i, [src, name]] of cases.entries()) {
      const disk = join(work, `rename-${i}`)
      const page = `demo://rename-${i}`
      resetMemoryFs(false)
      for (const [rel, body] of tree) {
        spawnSync('mkdir', ['-p', join(disk, rel, '..')])
        writeFileSync(join(disk, rel), body)
        await writeRawBytesWeb(`${page}/${rel}`, new TextEncoder().encode(body), false)
      }
      const r = spawnSync(invoke, ['rename_path_cmd'], { input: JSON.stringify({ src: join(disk, src), newName: name }) })
      const theirs = r.status === 0 ? { ok: JSON.parse(r.stdout.toString()).slice(disk.length) } : { err: r.stderr.toString().trim().split(disk).join('<root>') }
      let ours: { ok?: string; err?: string }
      try {
        ours = { ok: (await renamePathWeb(`${page}/${src}`, name)).slice(page.length) }
      } catch (e) {
        ours = { err: (e as Error).message.split(page).join('<root>') }
      }
      const pageFiles = memoryFsPaths().filter((p) => p.startsWith(`${page}/`)).map((p) => p.slice(page.length + 1)).sort()
      expect([src, name, ours, pageFiles]).toEqual([src, name, theirs, listDisk(disk)])
    }
  })
  test('delete a folder, create a folder', async () => {
    resetMemoryFs()
    await deletePathWeb('demo://release-v1.0')
    expect(memoryFsPaths().some((p) => p.startsWith('demo://release-v1.0/'))).toBe(false)
    expect(memoryFsPaths().some((p) => p.startsWith('demo://release-v1.0-hotfix/'))).toBe(true)
    expect(await createDirPathWeb('demo://release-v1.1', 'x')).toBe('demo://release-v1.1/x')
    expect(memoryFile('demo://release-v1.1/x/.keep')).not.toBeNull()
  })
  test('the demo patch turns service_v1 into service_v2', () => {
    resetMemoryFs()
    const dir = mkdtempSync(join(work, 'demo-'))
    const text = (p: string) => new TextDecoder().decode(memoryFile(p)!.bytes)
    writeFileSync(join(dir, 'service.ts'), text('demo://text/service_v1.ts'))
    writeFileSync(join(dir, 'x.patch'), text('demo://patch/service.patch'))
    expect(spawnSync('patch', ['-F0', '-s', '-p1', '-i', 'x.patch'], { cwd: dir }).status).toBe(0)
    expect(readFileSync(join(dir, 'service.ts'), 'utf8')).toBe(text('demo://text/service_v2.ts'))
  })
})

test('StreamingSha256 equals sha256sum over random chunk splits', () => {
  const r = rng(7)
  for (const size of [0, 55, 56, 64, 1000, 70000]) {
    const bytes = Uint8Array.from({ length: size }, () => Math.floor(r() * 256))
    const file = join(work, `sha-${size}`)
    writeFileSync(file, bytes)
    const want = execFileSync('sha256sum', [file]).toString().split(' ')[0]
    const h = new StreamingSha256()
    for (let at = 0; at < size; ) {
      const n = Math.floor(r() * 200) + 1
      h.update(bytes.subarray(at, at + n))
      at += n
    }
    expect(h.digestHex()).toBe(want)
  }
})

// The fake HarmonyOS bridge checks run in chromium: e2e/cases-inpage.mjs.

describe('page-only rules', () => {
  test.each([
    ['a.png', 'b.png', 'c.png', 'textMerge'],
    ['report.docx', 'notes.txt', null, 'textCompare'],
    ['C:/data/tables', 'C:/data/other', null, 'folderCompare'],
    ['a.tar.gz', 'b.tar.gz', null, 'textCompare'],
    ['a.zip', 'b.zip', null, 'folderCompare'],
    ['', 'x.xlsx', null, 'tableCompare'],
    ['fw.bin', 'fw2.bin', null, 'hexCompare'],
    ['a.ts', 'dir/', null, 'folderCompare'],
  ])('session kind %s %s %s', async (l, r, b, kind) => {
    const { detectSessionKindWeb } = await import('../src/engine/fileStore')
    expect(detectSessionKindWeb(l, r, b)).toBe(kind)
  })

  test('decoding: UTF-16 without a mark is binary unless named; CR LF with lone CR is CRLF; 64 MiB reads, one byte more fails', async () => {
    const { decodeTextWithEncoding, isProbablyBinary } = await import('../src/engine/fileStore')
    const u16 = Uint8Array.from([0x61, 0, 0x62, 0])
    expect(isProbablyBinary(u16)).toBe(true)
    resetMemoryFs(false)
    await writeRawBytesWeb('demo://u16.txt', u16)
    expect((await readTextFileWeb('demo://u16.txt')).encoding).toBe('Binary')
    expect((await readTextFileWeb('demo://u16.txt', 'UTF-16LE')).content).toBe('ab')
    expect(decodeTextWithEncoding(new TextEncoder().encode('a\r\nb\rc'))).toEqual({ text: 'a\nb\nc', encoding: 'UTF-8', hasBom: false, lineEnding: 'CRLF' })
    expect(decodeTextWithEncoding(Uint8Array.from([0xc4, 0xe3, 0xba, 0xc3]))).toMatchObject({ text: '你好', encoding: 'GB18030' })
    await writeRawBytesWeb('demo://limit.txt', new Uint8Array(64 * 1024 * 1024).fill(0x61))
    expect((await readTextFileWeb('demo://limit.txt')).byteSize).toBe(64 * 1024 * 1024)
    await writeRawBytesWeb('demo://over.txt', new Uint8Array(64 * 1024 * 1024 + 1).fill(0x61))
    await expect(readTextFileWeb('demo://over.txt')).rejects.toThrow('文件过大（64.0 MB），超出文本/表格/图片对比上限 64 MB')
    resetMemoryFs(false)
  }, 60000)

  test('saving: UTF-16 BE with CR; refused targets', async () => {
    const { saveTextFileWeb } = await import('../src/engine/fileStore')
    const e = encodeTextWeb('a\r\nb', 'UTF-16 BE', 'CR', false)
    expect([...e.bytes]).toEqual([0xfe, 0xff, 0, 0x61, 0, 0x0d, 0, 0x62])
    expect(e.hasBom).toBe(true)
    const st = await saveTextFileWeb('demo://s.txt', 'a\r\nb', 'UTF-16 BE', 'CR', false)
    expect(st).toEqual({ path: 'demo://s.txt', byteSize: 8, lineCount: 2, encoding: 'UTF-16 BE', hasBom: true, lineEnding: 'CR' })
    await expect(saveTextFileWeb('demo://a.docx', 'x', 'UTF-8', 'LF')).rejects.toThrow(/Word|original document/)
    await expect(saveTextFileWeb('demo://a.zip!/x.txt', 'x', 'UTF-8', 'LF')).rejects.toThrow(/Git|read-only item/)
  })

  test('inline spans: lines over 1,000 units are one changed span a side; word pieces', async () => {
    const { inlineSpans, wordTokens } = await import('../src/engine/textDiff')
    const long = 'x'.repeat(1001)
    const r = diffTextsWeb(long, long + 'y', {})
    expect([r.rows[0].leftSpans, r.rows[0].rightSpans]).toEqual([[{ text: long, changed: true }], [{ text: long + 'y', changed: true }]])
    expect(wordTokens('foo_1  中文+x')).toEqual(['foo_1', '  ', '中文', '+', 'x'])
    expect(inlineSpans('let a = 1', 'let b = 1', true)).toEqual([
      [{ text: 'let ', changed: false }, { text: 'a', changed: true }, { text: ' = 1', changed: false }],
      [{ text: 'let ', changed: false }, { text: 'b', changed: true }, { text: ' = 1', changed: false }],
    ])
  })

  test('formatter: JSON nesting limit with sorting, array-index keys first, XML indent, line sorts', async () => {
    const { formatStructuredTextWeb } = await import('../src/engine/textDiff')
    const nest = (d: number) => '['.repeat(d + 1) + ']'.repeat(d + 1)
    expect(() => formatStructuredTextWeb(nest(128), 'json-sort')).not.toThrow()
    expect(() => formatStructuredTextWeb(nest(129), 'json-sort')).toThrow('JSON 嵌套层级过深（上限 128） / JSON nesting too deep (limit 128)')
    expect(formatStructuredTextWeb('{"b":1,"a":2,"1":3}', 'json', true)).toBe('{\n  "1": 3,\n  "a": 2,\n  "b": 1\n}\n')
    expect(formatStructuredTextWeb('<a> <b>x</b><c/></a>', 'xml')).toBe('<a>\n  <b>x</b>\n  <c/>\n</a>\n')
    expect(formatStructuredTextWeb('b\nA\na\nB', 'lines-sort-ci-unique')).toBe('A\nb')
    expect(formatStructuredTextWeb('a \t\r\nb  ', 'trim-trailing')).toBe('a\nb')
  })

  test('HTML report escapes every inserted text', async () => {
    const { exportTextHtmlWeb } = await import('../src/engine/textDiff')
    const html = exportTextHtmlWeb('<x1>&"\'', '<x2>', '<x3>', diffTextsWeb('<x4>', '<x5>', {}), 'en')
    expect(html).not.toMatch(/<x\d>/)
    expect(html).toContain('&lt;x1&gt;&amp;&quot;&#39;')
    expect(html).toContain('Total Rows: <b>1</b>')
  })

  test('merge: both sides change one line differently is one conflict', () => {
    const m = mergeThreeWayWeb('a\nL\nc', 'a\nb\nc', 'a\nR\nc')
    expect(m.conflictCount).toBe(1)
    expect(m.hunks[1].mergedLines).toEqual(['<<<<<<< LEFT', 'L', '=======', 'R', '>>>>>>> RIGHT'])
  })
})

describe('store, archives and plain-browser saves', () => {
  test('a store with only a theme loads the other preferences at their defaults', async () => {
    const store = new Map<string, string>()
    const g = globalThis as { localStorage?: unknown }
    g.localStorage = { getItem: (k: string) => store.get(k) ?? null, setItem: (k: string, v: string) => store.set(k, v) }
    const { loadStoreWeb, saveStoreWeb, STORE_KEY } = await import('../src/engine/webEngine')
    store.set(STORE_KEY, JSON.stringify({ preferences: { theme: 'dark' } }))
    const s = await loadStoreWeb()
    expect([s.preferences.theme, s.preferences.locale, s.preferences.fontSize, s.sessions]).toEqual(['dark', 'zh-CN', 13, []])
    await saveStoreWeb(s)
    expect(store.get(STORE_KEY)).toBe(JSON.stringify(s, null, 2))
    store.set(STORE_KEY, '{broken')
    expect((await loadStoreWeb()).preferences.theme).toBe('light')
    delete g.localStorage
  })

  test('an archive entry is read through the cache; a save to a host path stays readable', async () => {
    resetMemoryFs(false)
    const zip = execFileSync('python3', ['-c', 'import zipfile,io,sys\nb=io.BytesIO()\nz=zipfile.ZipFile(b,"w")\nz.writestr("d/e.txt","entry")\nz.close()\nsys.stdout.buffer.write(b.getvalue())'])
    await writeRawBytesWeb('demo://a.zip', new Uint8Array(zip))
    const { readRawBytesWeb } = await import('../src/engine/fileStore')
    expect(new TextDecoder().decode(await readRawBytesWeb('demo://a.zip!/d/e.txt'))).toBe('entry')
    expect((await readTextFileWeb('demo://a.zip!/d/e.txt')).content).toBe('entry')
    const { saveTextFileWeb } = await import('../src/engine/fileStore')
    expect((await saveTextFileWeb('C:/out/notes.txt', 'hi', 'UTF-8', 'LF', false)).path).toBe('C:/out/notes.txt')
    expect((await readTextFileWeb('C:/out/notes.txt')).content).toBe('hi')
  })
})
