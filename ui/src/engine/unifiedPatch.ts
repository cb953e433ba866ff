// Unified patches read and applied in the page, for hosts without the native patch commands: the same model,
// the same rules and the same error texts as the native side, so the patch view cannot tell the two apart.

import type {
  AppliedHunk, FilePatch, HunkRejectReason, PatchApplyOptions, PatchApplyResult, PatchHunk, PatchLine, PatchLineKind, RejectedHunk, UnifiedPatch,
} from '../core/wire/patch'
export type {
  AppliedHunk, FilePatch, HunkRejectReason, PatchApplyOptions, PatchApplyResult, PatchHunk, PatchLine, PatchLineKind, RejectedHunk, UnifiedPatch,
}

/** A parse or apply failure; its message is the display text the native command gives. */
export class PatchError extends Error {
  constructor(readonly detail: string, readonly line: number) {
    super(line ? `Patch parse error at line ${line}: ${detail}` : `Patch parse error: ${detail}`)
    this.name = 'PatchError'
  }
}

// ---- white space (Unicode White_Space, which is not what String.prototype.trim removes)

const isSpace = (c: number) =>
  c === 0x20 || (c >= 0x09 && c <= 0x0d) || c === 0x85 || c === 0xa0 || c === 0x1680 || (c >= 0x2000 && c <= 0x200a) ||
  c === 0x2028 || c === 0x2029 || c === 0x202f || c === 0x205f || c === 0x3000

export function trimSpace(s: string): string {
  let a = 0, b = s.length
  while (a < b && isSpace(s.charCodeAt(a))) a++
  while (b > a && isSpace(s.charCodeAt(b - 1))) b--
  return s.slice(a, b)
}

export function words(s: string): string[] {
  const out: string[] = []
  let i = 0
  while (i < s.length) {
    while (i < s.length && isSpace(s.charCodeAt(i))) i++
    if (i >= s.length) break
    const start = i
    while (i < s.length && !isSpace(s.charCodeAt(i))) i++
    out.push(s.slice(start, i))
  }
  return out
}

function sameWords(a: string, b: string): boolean {
  const x = words(a), y = words(b)
  return x.length === y.length && x.every((w, i) => w === y[i])
}

// ---- parsing

/** Pieces between LFs (one more than there are LFs), each without one trailing CR. */
function splitDroppingCr(text: string): string[] {
  const lines = text.split('\n')
  for (let i = 0; i < lines.length; i++) if (lines[i].endsWith('\r')) lines[i] = lines[i].slice(0, -1)
  return lines
}

export interface HeaderPath { path: string; isDevNull: boolean }

export function parsePatchHeaderPath(raw: string, prefix: string): HeaderPath {
  const tab = raw.indexOf('\t')
  if (tab >= 0) raw = raw.slice(0, tab)
  raw = trimSpace(raw)
  let text = raw
  if (raw.length >= 2 && raw.startsWith('"') && raw.endsWith('"')) {
    const inner = raw.slice(1, -1)
    const escapes: Record<string, string> = { '"': '"', '\\': '\\', n: '\n', r: '\r', t: '\t' }
    text = ''
    for (let i = 0; i < inner.length; i++) {
      const c = inner[i]
      if (c !== '\\' || i + 1 >= inner.length) { text += c; continue }
      const e = inner[++i]
      text += escapes[e] ?? `\\${e}`
    }
  }
  if (text === '/dev/null' || text === 'dev/null') return { path: '/dev/null', isDevNull: true }
  return { path: text.startsWith(prefix) ? text.slice(prefix.length) : text, isDevNull: false }
}

const U64_MAX = (1n << 64n) - 1n

// Decimal digits with one optional leading '+', fitting in 64 bits. Kept as BigInt so that messages name the
// number exactly; values past 2^53 lose precision only in the records.
function parseNumber(s: string): bigint | null {
  if (s.startsWith('+')) s = s.slice(1)
  if (!/^[0-9]+$/.test(s)) return null
  const v = BigInt(s)
  return v > U64_MAX ? null : v
}

export function parseHunkRange(token: string, sign: '-' | '+', lineNumber: number): [bigint, bigint] {
  if (!token || token[0] !== sign) throw new PatchError(`Invalid hunk range '${token}': expected leading '${sign}'`, lineNumber)
  const rest = token.slice(1)
  const comma = rest.indexOf(',')
  const startPart = comma >= 0 ? rest.slice(0, comma) : rest
  const start = parseNumber(startPart)
  if (start === null) throw new PatchError(`Invalid line number '${startPart}' in hunk header`, lineNumber)
  if (comma < 0) return [start, 1n]
  const countPart = rest.slice(comma + 1)
  const count = parseNumber(countPart)
  if (count === null) throw new PatchError(`Invalid line count '${countPart}' in hunk header`, lineNumber)
  return [start, count]
}

const GIT_HEADER_PREFIXES = [
  'index ', 'old mode ', 'new mode ', 'new file mode ', 'deleted file mode ', 'similarity index ', 'dissimilarity index ',
  'rename from ', 'rename to ', 'copy from ', 'copy to ', 'Binary files ',
]
const isMarker = (line: string) => line.startsWith('\\ ')

function parse(text: string): UnifiedPatch {
  const lines = splitDroppingCr(text)
  const files: FilePatch[] = []
  let open: FilePatch | null = null
  let pending: string[] = []
  const close = () => {
    if (open) files.push(open)
    open = null
  }
  const openFile = (oldPath: string, newPath: string): FilePatch => {
    open = { oldPath, newPath, isNewFile: false, isDeletedFile: false, header: pending, hunks: [] }
    pending = []
    return open
  }

  const hunk = (h: number): number => {
    const header = lines[h]
    const lineNo = h + 1
    const remaining = BigInt(lines.length - h - 1)
    const afterAt = header.slice(3)
    const closeAt = afterAt.indexOf(' @@')
    if (closeAt < 0) throw new PatchError(`Missing closing '@@' in hunk header: '${header}'`, lineNo)
    const [oldWord, newWord] = words(trimSpace(afterAt.slice(0, closeAt)))
    if (oldWord === undefined) throw new PatchError(`Missing old range in hunk header: '${header}'`, lineNo)
    if (newWord === undefined) throw new PatchError(`Missing new range in hunk header: '${header}'`, lineNo)
    const section = trimSpace(afterAt.slice(closeAt + 3))
    const [oldStart, oldCount] = parseHunkRange(oldWord, '-', lineNo)
    const [newStart, newCount] = parseHunkRange(newWord, '+', lineNo)
    if (oldCount > remaining || newCount > remaining) {
      throw new PatchError(`Hunk line count (-${oldCount}/+${newCount}) exceeds remaining patch lines (${remaining})`, lineNo)
    }
    const body: PatchLine[] = []
    let oldLeft = Number(oldCount), newLeft = Number(newCount)
    let i = h + 1
    while (oldLeft > 0 || newLeft > 0) {
      if (i >= lines.length) {
        throw new PatchError(`Truncated hunk: expected ${oldLeft} more old line(s) and ${newLeft} more new line(s)`, lines.length)
      }
      const line = lines[i]
      const at = ++i
      if (isMarker(line)) {
        if (body.length) body[body.length - 1].noNewline = true
        continue
      }
      if (!line) {
        if (oldLeft > 0 && newLeft > 0) {
          body.push({ kind: 'context', text: '', noNewline: false })
          oldLeft--
          newLeft--
          continue
        }
        throw new PatchError(`Unexpected line inside hunk: '${line}'`, at)
      }
      const rest = line.slice(1)
      switch (line[0]) {
        case '-':
          if (oldLeft === 0) throw new PatchError('Unexpected removed line past hunk old count', at)
          body.push({ kind: 'remove', text: rest, noNewline: false })
          oldLeft--
          break
        case '+':
          if (newLeft === 0) throw new PatchError('Unexpected added line past hunk new count', at)
          body.push({ kind: 'add', text: rest, noNewline: false })
          newLeft--
          break
        case ' ':
          if (oldLeft === 0 || newLeft === 0) throw new PatchError('Unexpected context line past hunk line count', at)
          body.push({ kind: 'context', text: rest, noNewline: false })
          oldLeft--
          newLeft--
          break
        default:
          throw new PatchError(`Unexpected line inside hunk: '${line}'`, at)
      }
    }
    if (i < lines.length && isMarker(lines[i])) {
      if (body.length) body[body.length - 1].noNewline = true
      i++
    }
    let file = open as FilePatch | null
    if (!file) {
      file = openFile('', '')
      file.isNewFile = oldStart === 0n && oldCount === 0n
      file.isDeletedFile = newStart === 0n && newCount === 0n
    }
    file.hunks.push({
      oldStart: Number(oldStart), oldCount: Number(oldCount), newStart: Number(newStart), newCount: Number(newCount), section, lines: body,
    })
    return i
  }

  let i = 0
  while (i < lines.length) {
    const line = lines[i]
    const cur = open as FilePatch | null
    if (line.startsWith('diff --git ')) {
      close()
      const rest = trimSpace(line.slice(11))
      let oldPart: string, newPart: string
      const at = rest.indexOf(' b/')
      if (at >= 0) {
        oldPart = rest.slice(0, at)
        newPart = rest.slice(at + 1)
      } else {
        const w = words(rest)
        oldPart = w[0] ?? ''
        newPart = w[1] ?? ''
      }
      openFile(parsePatchHeaderPath(oldPart, 'a/').path, parsePatchHeaderPath(newPart, 'b/').path).header.push(line)
      i++
    } else if (line.startsWith('--- ') && i + 1 < lines.length && lines[i + 1].startsWith('+++ ')) {
      const o = parsePatchHeaderPath(line.slice(4), 'a/')
      const n = parsePatchHeaderPath(lines[i + 1].slice(4), 'b/')
      if (cur && !cur.hunks.length && cur.header.some((x) => x.startsWith('diff --git '))) {
        cur.oldPath = o.path
        cur.newPath = n.path
        if (o.isDevNull) cur.isNewFile = true
        if (n.isDevNull) cur.isDeletedFile = true
      } else {
        close()
        const f = openFile(o.path, n.path)
        f.isNewFile = o.isDevNull
        f.isDeletedFile = n.isDevNull
      }
      i += 2
    } else if (line.startsWith('@@ ')) {
      i = hunk(i)
    } else if (!cur) {
      if (line.startsWith('Index: ') || line.startsWith('====')) pending.push(line)
      i++
    } else {
      if (!cur.hunks.length && (line === 'GIT binary patch' || GIT_HEADER_PREFIXES.some((p) => line.startsWith(p)))) {
        if (line.startsWith('new file mode ')) cur.isNewFile = true
        if (line.startsWith('deleted file mode ')) cur.isDeletedFile = true
        cur.header.push(line)
      }
      i++
    }
  }
  close()
  if (!files.length) throw new PatchError('No valid unified diff headers or hunks found in patch', 0)
  return { files }
}

/** The patch model of `patchText`, or a `PatchError` whose message is the native display text. */
export async function parseUnifiedPatchWeb(patchText: string): Promise<UnifiedPatch> {
  return parse(String(patchText ?? ''))
}

// ---- applying

/**
 * The 0-based start at which `pattern` matches `lines`, searching outward from `expected` (below before above at
 * equal distance), never before `lowerBound`. Only distances with a candidate inside the window are visited.
 */
export function findHunkPosition(count: number, line: (i: number) => string, pattern: string[], expected: number,
  lowerBound: number, maxOffset: number | null, ignoreWhitespace: boolean): number | null {
  const m = pattern.length
  if (count < m) return null
  const maxStart = count - m
  if (lowerBound > maxStart) return null
  let limit = maxOffset ?? count + m + 1
  limit = Math.min(limit, count + Math.abs(expected) + 1)
  const a1 = Math.max(0, lowerBound - expected), b1 = maxStart - expected
  const a2 = Math.max(1, expected - maxStart), b2 = expected - lowerBound
  let first = Infinity, last = -1
  if (a1 <= b1) { first = Math.min(first, a1); last = Math.max(last, b1) }
  if (a2 <= b2) { first = Math.min(first, a2); last = Math.max(last, b2) }
  last = Math.min(last, limit)
  const matches = (c: number) => {
    for (let k = 0; k < m; k++) {
      const t = line(c + k)
      if (t !== pattern[k] && !(ignoreWhitespace && sameWords(t, pattern[k]))) return false
    }
    return true
  }
  for (let d = first; d <= last; d++) {
    if (d >= a1 && d <= b1 && matches(expected + d)) return expected + d
    if (d >= 1 && d >= a2 && d <= b2 && matches(expected - d)) return expected - d
  }
  return null
}

// The target as finished lines followed by the lines still to come; placements only move forward, so each line
// of the original is moved once.
class Target {
  private done: string[] = []
  private next = 0
  constructor(private readonly src: string[]) {}
  get size() { return this.done.length + this.src.length - this.next }
  line = (i: number) => (i < this.done.length ? this.done[i] : this.src[this.next + i - this.done.length])
  replace(p: number, count: number, lines: string[]) {
    if (p < this.done.length) {
      // Not reached by forward-only placements; kept correct all the same.
      this.src.splice(this.next, 0, ...this.done.splice(p))
    }
    while (this.done.length < p) this.done.push(this.src[this.next++])
    this.next += count
    for (const l of lines) this.done.push(l)
  }
  finish(): string[] {
    for (; this.next < this.src.length; this.next++) this.done.push(this.src[this.next])
    return this.done
  }
}

function readOptions(o: PatchApplyOptions | null | undefined) {
  const v = (o ?? {}) as Record<string, unknown>
  const bad = (field: string) => new Error(`invalid args for apply_unified_patch_cmd: options.${field}`)
  const uint = (x: unknown) => typeof x === 'number' && Number.isInteger(x) && x >= 0
  if (v.fuzz !== undefined && !uint(v.fuzz)) throw bad('fuzz')
  if (v.maxOffset !== undefined && v.maxOffset !== null && !uint(v.maxOffset)) throw bad('maxOffset')
  for (const f of ['ignoreWhitespace', 'reverse']) if (v[f] !== undefined && typeof v[f] !== 'boolean') throw bad(f)
  return {
    fuzz: (v.fuzz as number | undefined) ?? 2,
    maxOffset: (v.maxOffset as number | null | undefined) ?? null,
    ignoreWhitespace: v.ignoreWhitespace === true,
    reverse: v.reverse === true,
  }
}

const PREFIX: Record<PatchLineKind, string> = { context: ' ', add: '+', remove: '-' }

function applyFile(original: string, file: FilePatch, options: ReturnType<typeof readOptions>): PatchApplyResult {
  const eol = original.includes('\r\n') ? '\r\n' : '\n'
  let endFlag = original.endsWith('\n')
  let body = original
  if (body.endsWith('\r\n')) body = body.slice(0, -2)
  else if (endFlag) body = body.slice(0, -1)
  const target = new Target(original ? splitDroppingCr(body) : [])

  const applied: AppliedHunk[] = []
  const rejected: RejectedHunk[] = []
  let delta = 0, lowerBound = 0, maxOffset = 0, maxFuzz = 0
  file.hunks.forEach((h, i) => {
    let { oldStart, oldCount, newStart, newCount } = h
    if (options.reverse) [oldStart, newStart, oldCount, newCount] = [newStart, oldStart, newCount, oldCount]
    const lines = h.lines.map((l): PatchLine => ({
      kind: options.reverse && l.kind !== 'context' ? (l.kind === 'add' ? 'remove' : 'add') : l.kind, text: l.text, noNewline: l.noNewline,
    }))
    const size = lines.length
    let lead = 0, trail = 0
    while (lead < size && lines[lead].kind === 'context') lead++
    const hasChange = lead < size
    if (hasChange) while (lines[size - 1 - trail].kind === 'context') trail++
    else trail = size
    const levels = hasChange ? Math.min(options.fuzz, Math.max(lead, trail)) : 0
    const expected = (oldCount > 0 ? Math.max(oldStart - 1, 0) : oldStart) + delta

    let placed = false
    for (let f = 0; f <= levels && !placed; f++) {
      const cutLead = Math.min(lead, f), cutTrail = Math.min(trail, f)
      const oldPattern: string[] = [], newLines: string[] = []
      for (let k = cutLead; k < size - cutTrail; k++) {
        if (lines[k].kind !== 'add') oldPattern.push(lines[k].text)
        if (lines[k].kind !== 'remove') newLines.push(lines[k].text)
      }
      let pos: number | null = null
      if (oldPattern.length) {
        pos = findHunkPosition(target.size, target.line, oldPattern, expected + cutLead, lowerBound, options.maxOffset, options.ignoreWhitespace)
      } else if (f === 0 && expected >= lowerBound && expected <= target.size) {
        pos = expected
      }
      if (pos === null) continue
      const p = pos, r = oldPattern.length, before = target.size
      target.replace(p, r, newLines)
      if (target.size === 0) {
        endFlag = false
      } else if (p + r === before) {
        let lastNew: PatchLine | null = null, lastOld: PatchLine | null = null
        for (const l of lines) {
          if (l.kind !== 'remove') lastNew = l
          if (l.kind !== 'add') lastOld = l
        }
        if (lastNew?.noNewline) endFlag = false
        else if (lastNew?.kind === 'add') endFlag = true
        else if (lastNew && lastOld?.noNewline) endFlag = true
        // Only lines were taken from the end: the new last line was followed by a line ending.
        else if (!lastNew) endFlag = true
      }
      delta += newLines.length - r
      lowerBound = p + newLines.length
      const s = p - cutLead
      const offset = s - expected
      if (Math.abs(offset) > Math.abs(maxOffset)) maxOffset = offset
      maxFuzz = Math.max(maxFuzz, f)
      applied.push({ index: i, oldStart, appliedAt: Math.max(s, 0) + 1, offset, fuzz: f, outputStart: p + 1, outputCount: newLines.length })
      placed = true
    }
    if (placed) return

    const n = i + 1
    const count = target.size
    const newSide = lines.filter((l) => l.kind !== 'remove').map((l) => l.text)
    let reason: HunkRejectReason, message: string
    if (newSide.length && findHunkPosition(count, target.line, newSide, expected, 0, options.maxOffset, options.ignoreWhitespace) !== null) {
      reason = 'alreadyApplied'
      message = `Hunk #${n} (line ${oldStart}) appears to be already applied`
    } else if ((expected >= 0 && expected > count) || (count > 0 && oldCount > count)) {
      reason = 'outOfRange'
      message = `Hunk #${n} expects line ${oldStart} (${oldCount} lines) beyond target length (${count} lines)`
    } else {
      reason = 'contextMismatch'
      message = `Hunk #${n} failed at line ${oldStart} (context mismatch even with fuzz ${options.fuzz})`
    }
    let hunkText = `@@ -${oldStart},${oldCount} +${newStart},${newCount} @@${h.section ? ` ${h.section}` : ''}\n`
    for (const l of lines) hunkText += `${PREFIX[l.kind]}${l.text}\n${l.noNewline ? '\\ No newline at end of file\n' : ''}`
    rejected.push({ index: i, oldStart, reason, message, hunkText })
  })

  const out = target.finish()
  const output = out.length ? out.join(eol) + (endFlag ? eol : '') : ''
  return {
    output, appliedHunks: applied, rejectedHunks: rejected, totalHunks: file.hunks.length, maxOffset, maxFuzz,
    clean: rejected.length === 0,
    // An empty last line after others leaves the output ending in the line ending before it.
    endsWithNewline: endFlag || output.endsWith('\n'),
  }
}

/** Applies file section `fileIndex` of `patchText` to `original`, as `apply_unified_patch_cmd` does. */
export async function applyUnifiedPatchWeb(original: string, patchText: string, fileIndex?: number | null,
  options?: PatchApplyOptions | null): Promise<PatchApplyResult> {
  const index = fileIndex ?? 0
  if (typeof index !== 'number' || !Number.isInteger(index) || index < 0) throw new Error('invalid args for apply_unified_patch_cmd: fileIndex')
  const opts = readOptions(options)
  const patch = parse(String(patchText ?? ''))
  if (index >= patch.files.length) {
    throw new PatchError(`Patch file index ${index} out of bounds (patch has ${patch.files.length} file(s))`, 0)
  }
  const file = patch.files[index]
  // A binary section has nothing to place: it is refused as the native command refuses it, not applied "cleanly".
  if (file.header.some((h) => h === 'GIT binary patch' || h.startsWith('Binary files '))) {
    const name = !file.newPath || file.newPath === '/dev/null' ? file.oldPath : file.newPath
    throw new Error(`补丁中 ${name} 的部分是二进制补丁，无法应用 / The section for ${name} is a binary patch, which cannot be applied`)
  }
  return applyFile(String(original ?? ''), file, opts)
}
