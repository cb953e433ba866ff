// @vitest-environment node
// The in-page patch parser and applier against the native commands (build/bin/paravonix-invoke) and GNU patch.
import { describe, test, expect, beforeAll, afterAll } from 'vitest'
import { spawnSync } from 'node:child_process'
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { applyUnifiedPatchWeb, parseUnifiedPatchWeb, type PatchApplyOptions } from '../src/engine/unifiedPatch'

const invoke = join(resolve(process.env.PARAVONIX_BUILD_DIR ?? resolve(__dirname, '../../build')), 'bin', 'paravonix-invoke')
// The native answer or its error text, like the page's answer or its thrown message.
function native(cmd: string, args: unknown): { ok?: unknown; error?: string } {
  const r = spawnSync(invoke, [cmd], { input: JSON.stringify(args), maxBuffer: 256 << 20 })
  return r.status === 0 ? { ok: JSON.parse(r.stdout.toString()) } : { error: r.stderr.toString().trim() }
}
async function page(run: () => Promise<unknown>): Promise<{ ok?: unknown; error?: string }> {
  try {
    return { ok: JSON.parse(JSON.stringify(await run())) }
  } catch (e) {
    return { error: (e as Error).message }
  }
}

const GIT_SERIES = [
  'From 1234 Mon Sep 17 00:00:00 2001', 'Subject: [PATCH] several files', '', '---', ' a.txt | 2 +-', '',
  'diff --git a/a.txt b/a.txt', 'index 1111111..2222222 100644', '--- a/a.txt', '+++ b/a.txt',
  '@@ -1,3 +1,3 @@  fn main() ', ' one', '-two', '+TWO', ' three',
  'diff --git a/n.txt b/n.txt', 'new file mode 100644', 'index 0000000..e69de29', '--- /dev/null', '+++ b/n.txt',
  '@@ -0,0 +1,2 @@', '+a', '+b',
  'diff --git a/old.txt b/new.txt', 'similarity index 100%', 'rename from old.txt', 'rename to new.txt',
  'diff --git "a/my file.txt" "b/my file.txt"', 'deleted file mode 100644', '--- "a/my file.txt"\t2024-01-01', '+++ /dev/null',
  '@@ -1 +0,0 @@', '-gone', '-- ', '2.39.0', '',
].join('\n')
const PLAIN_MULTI = [
  'Index: x.c', '===================================================================', '--- x.c\t(revision 1)', '+++ x.c\t(working copy)',
  '@@ -2,2 +2,3 @@', ' b', '+b2', ' c', '--- y.c', '+++ y.c', '@@ -1 +1 @@', '--- old dash line', '+++ new plus line', '',
].join('\n')
const NO_NEWLINE = ['--- a/t', '+++ b/t', '@@ -1,2 +1,2 @@', ' a', '-b', '\\ No newline at end of file', '+c', '\\ No newline at end of file'].join('\n')
const HEADERLESS = '@@ -0,0 +1 @@\n+a\n'

describe.skipIf(!existsSync(invoke))('patch parsing against the native side', () => {
  const good: [string, string][] = [
    ['git series, four files', GIT_SERIES], ['Index: preamble, two files', PLAIN_MULTI], ['CR LF', GIT_SERIES.replace(/\n/g, '\r\n')],
    ['no newline marks', NO_NEWLINE], ['headerless new file', HEADERLESS], ['final LF as empty context', '@@ -1,2 +1,2 @@\n a\n'],
    ['non-breaking spaces around ranges', '@@\u00a0-1 +1\u3000@@ x\u0085\n-a\n+b'],
  ]
  const bad: [string, string][] = [
    ['empty', ''], ['Index only', 'Index: a\n====\n'], ['no closing', '@@ -1 +1\n'], ['no new range', '@@ -1 @@\n'],
    ['bad sign', '@@ 1 +1 @@\n a'], ['bad number', '@@ -a +1 @@\n a'], ['bad count', '@@ -1,x +1 @@\n a'],
    ['count past the end', '@@ -1,5 +1,5 @@\n a\n b'], ['truncated', '@@ -1,3 +1,3 @@\n a\n b\n-c'],
    ['added past count', '@@ -1,2 +1 @@\n-a\n+b\n+c\n'], ['context past count', '@@ -1,2 +1 @@\n a\n b\n'],
    ['stray line', '--- a/x\n+++ b/x\n@@ -1 +1 @@\n*a\n+b\n'], ['u64 overflow', '@@ -18446744073709551616 +1 @@\n a'],
  ]
  test.each([...good, ...bad])('%s', async (_name, patchText) => {
    const ours = await page(() => parseUnifiedPatchWeb(patchText))
    expect(ours).toEqual(native('parse_unified_patch_cmd', { patchText }))
  })
  test('mangled patches: the same model or the same error text', async () => {
    const r = rng(7)
    const base = [...GIT_SERIES.split('\n'), ...NO_NEWLINE.split('\n')]
    for (let n = 0; n < 40; n++) {
      const lines = [...base]
      for (let k = 0; k < 3; k++) {
        const i = Math.floor(r() * lines.length)
        const pick = Math.floor(r() * 4)
        if (pick === 0) lines.splice(i, 1)
        else if (pick === 1) lines.splice(i, 0, lines[Math.floor(r() * lines.length)])
        else if (pick === 2) lines[i] = ['-', '+', ' ', '\\ ', '@@ -1 +1 @@', ''][Math.floor(r() * 6)] + lines[i].slice(1)
        else lines[i] = lines[i].replace(/\d/, String(Math.floor(r() * 10)))
      }
      const patchText = lines.join(r() < 0.3 ? '\r\n' : '\n')
      expect(await page(() => parseUnifiedPatchWeb(patchText)), patchText).toEqual(native('parse_unified_patch_cmd', { patchText }))
    }
  })
  test('malformed patches fail with the native text, line number included', async () => {
    expect((await page(() => parseUnifiedPatchWeb('@@ -1,3 +1,3 @@\n a\n b\n-c'))).error)
      .toBe('Patch parse error at line 4: Truncated hunk: expected 0 more old line(s) and 1 more new line(s)')
    expect((await page(() => parseUnifiedPatchWeb(''))).error).toBe('Patch parse error: No valid unified diff headers or hunks found in patch')
  })
})

function rng(seed: number) {
  let s = seed >>> 0
  return () => ((s = (s * 1664525 + 1013904223) >>> 0) / 0x100000000)
}
// A text with repeated lines, an edited copy of it, and a target that is the text with lines shifted about.
// `keepEnds` leaves the first and last lines alone: GNU patch ties a hunk with short leading (trailing)
// context to the start (end) of the file, which the native rules do not.
function triple(seed: number, keepEnds = false): [string, string, string] {
  const r = rng(seed)
  const line = () => (r() < 0.25 ? ['}', '', 'return 0;'][Math.floor(r() * 3)] : `line ${Math.floor(r() * 500)}`)
  const a = Array.from({ length: 60 + Math.floor(r() * 60) }, line)
  const fixed = (i: number) => keepEnds && (i < 5 || i >= a.length - 5)
  const b = a.flatMap((l, i) => (fixed(i) ? [l] : r() < 0.06 ? [] : r() < 0.06 ? [line()] : r() < 0.04 ? [l, line()] : [l]))
  const t = [...Array.from({ length: Math.floor(r() * 5) }, line), ...a]
  const end = (x: string[]) => x.join('\n') + (seed % 3 ? '\n' : '')
  return [end(a), end(b), end(t)]
}

describe.skipIf(!existsSync(invoke))('patch applying against the native side and GNU patch', () => {
  let work: string
  beforeAll(() => { work = mkdtempSync(join(tmpdir(), 'inpage-patch-')) })
  afterAll(() => { if (work) rmSync(work, { recursive: true, force: true }) })

  // diff -u, the way the patch view's patches are usually made.
  function gnuDiff(left: string, right: string, ctx = 3): string {
    writeFileSync(join(work, 'l'), left)
    writeFileSync(join(work, 'r'), right)
    const d = spawnSync('diff', [`-U${ctx}`, '--label', 'a/f.txt', '--label', 'b/f.txt', 'l', 'r'], { cwd: work })
    expect(d.status, d.stderr.toString()).not.toBe(2)
    return d.stdout.toString()
  }
  function gnuPatch(target: string, patch: string, extra: string[] = []): { status: number | null; output: string } {
    writeFileSync(join(work, 't'), target)
    writeFileSync(join(work, 'p'), patch)
    rmSync(join(work, 't.rej'), { force: true })
    const p = spawnSync('patch', ['-F0', '--no-backup-if-mismatch', '-s', '-r', join(work, 't.rej'), ...extra, 't', 'p'], { cwd: work })
    return { status: p.status, output: readFileSync(join(work, 't'), 'utf8') }
  }

  const opts: PatchApplyOptions[] = [{}, { fuzz: 0 }, { fuzz: 3, ignoreWhitespace: true }, { maxOffset: 2 }, { reverse: true }]
  test.each(Array.from({ length: 10 }, (_, i) => i + 1))('random triple %i: every option set agrees with native', async (seed) => {
    const [a, b, t] = triple(seed)
    const patch = gnuDiff(a, b, seed % 4)
    for (const options of opts) {
      for (const [original, label] of [[t, 'target'], [b, 'own output'], [t.replace(/\n/g, '\r\n'), 'CR LF target']] as const) {
        const ours = await page(() => applyUnifiedPatchWeb(original, patch, 0, options))
        expect(ours, `${label} ${JSON.stringify(options)}`).toEqual(native('apply_unified_patch_cmd', { original, patchText: patch, fileIndex: 0, options }))
      }
    }
  })

  test('fixture sections, no-newline ends, a file index past the end and bad options agree with native', async () => {
    const cases: [string, string, number | null, unknown][] = [
      ['one\ntwo\nthree\n', GIT_SERIES, 0, null], ['', GIT_SERIES, 1, { fuzz: 0 }], ['x\n', GIT_SERIES, 2, null],
      ['gone\n', GIT_SERIES, 3, null], ['one\ntwo\nthree\n', GIT_SERIES, 4, null], ['a\nb\nc\n', PLAIN_MULTI, 0, null],
      ['-- old dash line\n', PLAIN_MULTI, 1, null], ['a\nb', NO_NEWLINE, 0, null], ['a\nc', NO_NEWLINE, 0, { reverse: true }],
      ['a\nb\n', NO_NEWLINE, 0, null], ['', HEADERLESS, null, undefined], ['a\r\nb\r\n', '@@ -2 +2,2 @@\n b\n+c\n', 0, null],
      ['a\nb\nc\n', '@@ -2,2 +2 @@\n b\n-c\n', 0, null], ['a\nb\nc', '@@ -1,3 +0,0 @@\n-a\n-b\n-c\n', 0, null],
      ['a\n', '@@ -1 +1 @@\n-a\n+b\n', 0, { fuzz: -1 }], ['a\n', '@@ -1 +1 @@\n-a\n+b\n', 0, { reverse: null }],
    ]
    for (const [original, patchText, fileIndex, options] of cases) {
      const args = { original, patchText, fileIndex, options }
      const ours = await page(() => applyUnifiedPatchWeb(original, patchText, fileIndex, options as PatchApplyOptions))
      const theirs = native('apply_unified_patch_cmd', args)
      // The argument checks run before the command body: only that both refuse matters, not the wording.
      if (theirs.error?.includes('argument') || theirs.error?.includes('options')) expect(ours.error, JSON.stringify(args)).toBeTruthy()
      else expect(ours, JSON.stringify(args)).toEqual(theirs)
    }
  })

  test('a binary section is refused with the native text, never applied as clean', async () => {
    const gitBinary = 'diff --git a/f.bin b/f.bin\nindex 1..2 100644\nGIT binary patch\nliteral 4\nLcmZQzWnu>a03HAj\n\n'
    const diffLine = '--- a/t.txt\n+++ b/t.txt\n@@ -1 +1 @@\n-x\n+y\ndiff --git a/g.bin b/g.bin\nBinary files a/g.bin and b/g.bin differ\n'
    for (const [patchText, fileIndex, name] of [[gitBinary, 0, 'f.bin'], [diffLine, 1, 'g.bin']] as const) {
      const ours = await page(() => applyUnifiedPatchWeb('x\n', patchText, fileIndex, null))
      expect(ours).toEqual(native('apply_unified_patch_cmd', { original: 'x\n', patchText, fileIndex }))
      expect(ours.error).toBe(`补丁中 ${name} 的部分是二进制补丁，无法应用 / The section for ${name} is a binary patch, which cannot be applied`)
    }
  })

  test.each(Array.from({ length: 8 }, (_, i) => i + 1))('random triple %i: applies at fuzz 0 as patch -F0 does, and back as patch -R', async (seed) => {
    const [a, b, t] = triple(seed + 100, true)
    const patch = gnuDiff(a, b)
    const ours = await applyUnifiedPatchWeb(t, patch, 0, { fuzz: 0 })
    const gp = gnuPatch(t, patch)
    expect([ours.clean, gp.status]).toEqual([true, 0])
    expect(ours.output).toBe(gp.output)
    const back = await applyUnifiedPatchWeb(ours.output, patch, 0, { fuzz: 0, reverse: true })
    expect([back.clean, back.output]).toEqual([true, gnuPatch(ours.output, patch, ['-R']).output])
  })

  test('no-newline ends and a created file equal patch -F0', async () => {
    for (const [target, left, right] of [['a\nb', 'a\nb', 'a\nc\n'], ['a\nb\n', 'a\nb\n', 'a\nc'], ['x\ny', 'x\ny', 'x\ny\nz'], ['', '', 'new\n']]) {
      const patch = gnuDiff(left, right)
      const ours = await applyUnifiedPatchWeb(target, patch, 0, { fuzz: 0 })
      const gp = gnuPatch(target, patch)
      expect([ours.clean, ours.output], patch).toEqual([gp.status === 0, gp.output])
    }
  })
})
