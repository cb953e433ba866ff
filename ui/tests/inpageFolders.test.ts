// @vitest-environment node
// The in-page folder compare against the native side on the same trees, and its page-only rules.
import { describe, test, expect, beforeAll, afterAll } from 'vitest'
import { execFileSync, spawnSync } from 'node:child_process'
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join, resolve } from 'node:path'
import { resetMemoryFs, touchPathWeb, writeRawBytesWeb } from '../src/engine/fileStore'
import { seedBothSides } from './inpageSeed'
import { compareFoldersWeb, exportFolderDiffCsvWeb, findDuplicateFilesWeb } from '../src/engine/folderCompare'
import type { FolderCompareOptions, FolderCompareResult } from '../src/core/wire/folderCompare'

const invoke = join(resolve(process.env.PARAVONIX_BUILD_DIR ?? resolve(__dirname, '../../build')), 'bin', 'paravonix-invoke')
const native = (cmd: string, args: unknown) =>
  JSON.parse(execFileSync(invoke, [cmd], { input: JSON.stringify(args), maxBuffer: 256 << 20 }).toString())

const T = 1_700_000_000_000
const lines = (n: number, tag = '') => Array.from({ length: n }, (_, i) => `line ${i}${i % 5 === 0 ? tag : ''}`).join('\n') + '\n'
// side, relative path, content, time offset in ms
const files: [string, string, string, number][] = [
  ['L', 'same.txt', 'same\n', 0], ['R', 'same.txt', 'same\n', 0],
  ['L', 'sub/changed.txt', 'one\n', 0], ['R', 'sub/changed.txt', 'two\n', 5000],
  ['L', 'sub/deep/newer.txt', 'aaaa\n', 10000], ['R', 'sub/deep/newer.txt', 'bbbb\n', 0],
  ['L', 'tol.txt', 'abc\n', 0], ['R', 'tol.txt', 'abc\n', 2000],
  ['L', 'tol2.txt', 'abc\n', 0], ['R', 'tol2.txt', 'abd\n', 3000],
  ['L', 'size.txt', 'short\n', 0], ['R', 'size.txt', 'longer text\n', 0],
  ['L', 'old/x.bin', 'x'.repeat(300), 0], ['R', 'moved/x.bin', 'x'.repeat(300), 0],
  ['L', 'left-only.txt', 'l\n', 0], ['R', 'right-only/r.txt', 'r\n', 0],
  ['L', 'node_modules/m.js', 'm\n', 0], ['R', 'node_modules/m.js', 'n\n', 0],
  ['L', 'empty.txt', '', 0], ['R', 'empty.txt', '', 0],
  ['L', 'rules.ts', 'let a = 1\n', 0], ['R', 'rules.ts', 'LET A = 1\n', 0],
]

let work: string
beforeAll(async () => {
  work = mkdtempSync(join(tmpdir(), 'inpage-folders-'))
  resetMemoryFs(false)
  await seedBothSides(work, files, T)
})
afterAll(() => {
  if (work) rmSync(work, { recursive: true, force: true })
})

// Entry order, folder times and detail texts differ by design; statuses, sizes and counts must agree.
function shape(r: FolderCompareResult) {
  const entries = Object.fromEntries(r.entries.map((e) => [e.relPath, [e.isDir, e.status, e.contentDiff, e.diffChildCount, e.left?.size ?? null, e.right?.size ?? null, e.depth, e.parentRel]]))
  return { entries, stats: { ...r.stats, elapsedMs: 0 } }
}

describe.skipIf(!existsSync(invoke))('folder compare against the native side', () => {
  test.each([
    [{}],
    [{ criteria: 'timestampSize' }],
    [{ criteria: 'sha256' }],
    [{ detectRenames: true }],
    [{ excludeMasks: ['node_modules'] }],
    [{ includeMasks: ['*.txt'], ignoreEmptyDirs: true }],
    [{ includeMasks: ['sub/**'], ignoreEmptyDirs: true }],
    [{ maxDepth: 2 }],
    [{ criteria: 'rulesBased', textRules: { ignoreCase: true } }],
  ] as [FolderCompareOptions][])('%j', async (options) => {
    const ours = await compareFoldersWeb('demo://L', 'demo://R', options)
    const theirs = native('compare_folders_cmd', { leftRoot: join(work, 'L'), rightRoot: join(work, 'R'), options })
    expect(shape(ours)).toEqual(shape(theirs))
  })
})

describe('page-only folder rules', () => {
  test('tolerance, renames with and without similarity, CSV guard', async () => {
    const r = await compareFoldersWeb('demo://L', 'demo://R', { criteria: 'timestampSize', detectRenames: true })
    const by = Object.fromEntries(r.entries.map((e) => [e.relPath, e]))
    expect(by['tol.txt'].status).toBe('same')
    expect([by['tol2.txt'].status, by['tol2.txt'].contentDiff]).toEqual(['rightNewer', false])
    expect(by['old/x.bin'].pairedRelPath).toBe('moved/x.bin')
    expect(by['old/x.bin'].detail).toMatch(/^(重命名\/移动 → |Renamed\/Moved → )moved\/x\.bin$/)
    resetMemoryFs(false)
    // The page counts milliseconds: 2,001 ms past a 2 s tolerance is newer.
    for (const [side, t] of [['L', T], ['R', T + 2001]] as const) {
      await writeRawBytesWeb(`demo://Q/${side}/t.txt`, new TextEncoder().encode('abc'))
      await touchPathWeb(`demo://Q/${side}/t.txt`, t)
    }
    const q = await compareFoldersWeb('demo://Q/L', 'demo://Q/R', { criteria: 'timestampSize' })
    expect([q.entries[0].status, q.entries[0].contentDiff]).toEqual(['rightNewer', false])
    await writeRawBytesWeb('demo://S/L/a/notes.txt', new TextEncoder().encode(lines(50)))
    const right = lines(50).split('\n').map((l, i) => (i < 10 ? `changed ${i}` : l)).join('\n')
    await writeRawBytesWeb('demo://S/R/b/other.txt', new TextEncoder().encode(right))
    await writeRawBytesWeb('demo://S/L/=SUM(A1).txt', new TextEncoder().encode('q'))
    const s = await compareFoldersWeb('demo://S/L', 'demo://S/R', { detectRenames: true })
    const n = s.entries.find((e) => e.relPath === 'a/notes.txt')!
    expect([n.status, n.contentDiff]).toEqual(['renamed', true])
    expect(n.detail).toMatch(/80%/)
    expect(exportFolderDiffCsvWeb(s).split('\n').some((l) => l.startsWith("'=SUM(A1).txt,file,leftOrphan,1,"))).toBe(true)
  })

  test('duplicates match fdupes-style grouping by content', async () => {
    resetMemoryFs(false)
    const big = new Uint8Array(70000).map((_, i) => i & 0xff)
    const big2 = big.slice()
    big2[35000] ^= 1
    for (const [p, b] of [['a', big], ['b/c', big], ['d', big2], ['e', new Uint8Array([1])], ['f', new Uint8Array([1])], ['g', new Uint8Array(0)], ['h', new Uint8Array(0)]] as const) {
      await writeRawBytesWeb(`demo://D/${p}`, b)
    }
    const g = await findDuplicateFilesWeb('demo://D')
    expect(g.map((x) => [x.size, x.paths])).toEqual([[70000, ['demo://D/a', 'demo://D/b/c']], [1, ['demo://D/e', 'demo://D/f']]])
  })

  test('masks ignore case on the page', async () => {
    resetMemoryFs(false)
    await writeRawBytesWeb('demo://M/L/notes.txt', new Uint8Array([1]))
    await writeRawBytesWeb('demo://M/L/x.md', new Uint8Array([1]))
    const r = await compareFoldersWeb('demo://M/L', 'demo://M/R', { includeMasks: ['*.TXT'] })
    expect(r.entries.map((e) => e.relPath)).toEqual(['notes.txt'])
  })

  test('an aborted compare fails with the cancellation error', async () => {
    const ac = new AbortController()
    ac.abort()
    await expect(compareFoldersWeb('demo://L', 'demo://R', {}, { signal: ac.signal })).rejects.toThrow('已取消扫描 / Comparison cancelled')
  })
})

describe('folder results against real peers', () => {
  test('python3 csv reads the folder CSV back', async () => {
    resetMemoryFs(false)
    for (const name of ['=cmd.txt', 'a,b "q".txt', 'plain.txt']) await writeRawBytesWeb(`demo://C/L/${name}`, new Uint8Array([65]))
    await writeRawBytesWeb('demo://C/R/plain.txt', new Uint8Array([66, 67]))
    const csv = exportFolderDiffCsvWeb(await compareFoldersWeb('demo://C/L', 'demo://C/R', {}))
    const file = join(work, 'f.csv')
    writeFileSync(file, csv)
    const py = 'import csv,json,sys; print(json.dumps(list(csv.reader(open(sys.argv[1], encoding="utf-8-sig", newline="")))))'
    const rows = JSON.parse(execFileSync('python3', ['-c', py, file]).toString()) as string[][]
    expect(rows[0]).toEqual(['Relative Path', 'Type', 'Status', 'Left Size', 'Left Modified', 'Right Size', 'Right Modified', 'Detail'])
    expect(rows.slice(1).map((r) => [r[0], r[2], r[3], r[5]])).toEqual([["'=cmd.txt", 'leftOrphan', '1', ''], ['a,b "q".txt', 'leftOrphan', '1', ''], ['plain.txt', 'diff', '1', '2']])
  })

  test.skipIf(!existsSync('/usr/bin/fdupes'))('duplicate groups equal fdupes', async () => {
    resetMemoryFs(false)
    const dir = mkdtempSync(join(work, 'dup-'))
    const contents: [string, Uint8Array][] = [
      ['a.bin', new Uint8Array(100000).map((_, i) => (i * 13) & 0xff)], ['x/b.bin', new Uint8Array(100000).map((_, i) => (i * 13) & 0xff)],
      ['c.bin', new Uint8Array(100000).map((_, i) => ((i * 13) & 0xff) ^ (i === 50000 ? 1 : 0))], ['d.txt', new TextEncoder().encode('dup\n')],
      ['y/e.txt', new TextEncoder().encode('dup\n')], ['y/f.txt', new TextEncoder().encode('dup\n')], ['g.txt', new TextEncoder().encode('one\n')],
    ]
    for (const [rel, b] of contents) {
      mkdirSync(dirname(join(dir, rel)), { recursive: true })
      writeFileSync(join(dir, rel), b)
      await writeRawBytesWeb(`demo://dup/${rel}`, b)
    }
    const fd = spawnSync('fdupes', ['-r', dir]).stdout.toString().trim().split(/\n\s*\n/)
      .map((g) => g.split('\n').map((p) => p.slice(dir.length + 1)).sort()).sort((a, b) => a[0].localeCompare(b[0]))
    const ours = (await findDuplicateFilesWeb('demo://dup')).map((g) => g.paths.map((p) => p.slice('demo://dup/'.length))).sort((a, b) => a[0].localeCompare(b[0]))
    expect(ours).toEqual(fd)
  })

  test('crc32 criteria on two ZIP archives decide without reading entries', async () => {
    resetMemoryFs(false)
    const zip = (files: Record<string, string>) => {
      const d = mkdtempSync(join(work, 'zip-'))
      for (const [n, t] of Object.entries(files)) {
        mkdirSync(dirname(join(d, n)), { recursive: true })
        writeFileSync(join(d, n), t)
      }
      const py = 'import zipfile,os,sys\nd=sys.argv[1]\nwith zipfile.ZipFile(sys.argv[2],"w",zipfile.ZIP_DEFLATED) as z:\n for r,_,fs in os.walk(d):\n  for f in sorted(fs): p=os.path.join(r,f); z.write(p, os.path.relpath(p,d))'
      execFileSync('python3', ['-c', py, d, d + '.zip'])
      return readFileSync(d + '.zip')
    }
    await writeRawBytesWeb('demo://z/l.zip', zip({ 'a.txt': 'same', 'dir/b.txt': 'left' }))
    await writeRawBytesWeb('demo://z/r.zip', zip({ 'a.txt': 'same', 'dir/b.txt': 'rite' }))
    const r = await compareFoldersWeb('demo://z/l.zip', 'demo://z/r.zip', { criteria: 'crc32' })
    expect([r.leftIsArchive, r.rightIsArchive]).toEqual([true, true])
    expect(r.entries.map((e) => [e.relPath, e.status, e.left?.isArchiveEntry])).toEqual([['a.txt', 'same', true], ['dir', 'diff', true], ['dir/b.txt', 'diff', true]])
    expect(r.entries[0].left!.fullPath).toBe('demo://z/l.zip!/a.txt')
  })
})
