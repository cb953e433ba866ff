// Line diff, three-way merge, unified patch, formatter and HTML report of the in-page engine.
import { diffSequences } from './sequenceDiff'
import { documentLanguage } from '../i18n'
import { applyWhitespace, compileUnimportant, detectMovedBlocks } from './movedBlocks'
import type {
  DiffHunk, DiffRow, DiffStats, InlineSpan, MergeHunk, RowKind, TextDiffOptions as FullTextDiffOptions, TextDiffResult,
  ThreeWayMergeResult,
} from '../core/wire/textDiff'

// A caller may send any subset; a missing field takes the native default.
export type TextDiffOptions = Partial<FullTextDiffOptions>

export const INLINE_MAX_UNITS = 1000

/** Missing fields take the native defaults. */
export function withDefaults(o: TextDiffOptions | null | undefined): Required<TextDiffOptions> {
  const v = o ?? {}
  return {
    ignoreCase: !!v.ignoreCase,
    whitespace: v.whitespace ?? 'exact',
    ignoreBlankLines: !!v.ignoreBlankLines,
    ignoreLineEndings: v.ignoreLineEndings ?? true,
    ignoreComments: !!v.ignoreComments,
    unimportantRegexes: Array.isArray(v.unimportantRegexes) ? v.unimportantRegexes : [],
    algorithm: v.algorithm === 'patience' ? 'patience' : 'myers',
    computeInline: v.computeInline ?? true,
    wordLevelInline: !!v.wordLevelInline,
    ignoreNumbers: !!v.ignoreNumbers,
    detectMoved: !!v.detectMoved,
    movedMinLines: typeof v.movedMinLines === 'number' ? v.movedMinLines : 3,
  }
}

export function splitLines(text: string): string[] {
  return text === '' ? [] : text.split('\n')
}
const dropCr = (s: string) => (s.endsWith('\r') ? s.slice(0, -1) : s)
const isBlank = (s: string) => s.trim() === ''

function lineKey(line: string, o: Required<TextDiffOptions>, patterns: RegExp[]): string {
  let s = line
  if (o.ignoreLineEndings) s = dropCr(s)
  if (o.ignoreComments) {
    const t = s.trimStart()
    if (t.startsWith('//') || t.startsWith('#') || t.startsWith('--')) s = ''
    else s = s.replace(/\/\*.*?\*\//g, '')
  }
  for (const p of patterns) s = s.replace(p, '')
  if (o.ignoreNumbers) s = s.replace(/\d+(?:\.\d+)?/g, '')
  if (o.ignoreBlankLines && isBlank(s)) return ''
  s = applyWhitespace(s, o.whitespace)
  if (o.ignoreCase) s = s.toLowerCase()
  return s
}

const WORD_CHAR = /[A-Za-z0-9_\u4e00-\u9fff]/
export function wordTokens(s: string): string[] {
  const out: string[] = []
  let i = 0
  while (i < s.length) {
    const c = s[i]
    let j = i + 1
    if (WORD_CHAR.test(c)) while (j < s.length && WORD_CHAR.test(s[j])) j++
    else if (/\s/.test(c)) while (j < s.length && /\s/.test(s[j])) j++
    else {
      const cp = s.codePointAt(i)!
      j = i + (cp > 0xffff ? 2 : 1)
    }
    out.push(s.slice(i, j))
    i = j
  }
  return out
}

function pushSpan(spans: InlineSpan[], text: string, changed: boolean): void {
  if (!text) return
  const last = spans[spans.length - 1]
  if (last && last.changed === changed) last.text += text
  else spans.push({ text, changed })
}

export function inlineSpans(l: string, r: string, wordLevel: boolean): [InlineSpan[], InlineSpan[]] {
  if (l.length > INLINE_MAX_UNITS || r.length > INLINE_MAX_UNITS) return [[{ text: l, changed: true }], [{ text: r, changed: true }]]
  const lt = wordLevel ? wordTokens(l) : Array.from(l)
  const rt = wordLevel ? wordTokens(r) : Array.from(r)
  const ls: InlineSpan[] = [], rs: InlineSpan[] = []
  for (const op of diffSequences(lt, rt, 'myers').ops) {
    const changed = op.type !== 'equal'
    pushSpan(ls, lt.slice(op.a0, op.a1).join(''), changed)
    pushSpan(rs, rt.slice(op.b0, op.b1).join(''), changed)
  }
  return [ls, rs]
}

export function diffTextsWeb(left: string, right: string, options?: TextDiffOptions | null): TextDiffResult {
  const o = withDefaults(options)
  const ll = splitLines(left), rl = splitLines(right)
  const patterns = compileUnimportant(o.unimportantRegexes)
  const plain = !o.ignoreCase && !o.ignoreComments && !o.ignoreNumbers && !o.ignoreBlankLines && o.whitespace === 'exact' && !patterns.length
  const keys = (lines: string[]) => (plain ? (o.ignoreLineEndings ? lines.map(dropCr) : lines) : lines.map((x) => lineKey(x, o, patterns)))
  const sd = diffSequences(keys(ll), keys(rl), o.algorithm)
  const rows: DiffRow[] = []
  const hunks: DiffHunk[] = []
  const stats: DiffStats = { totalRows: 0, sameLines: 0, unimportantLines: 0, changedLines: 0, leftOnlyLines: 0, rightOnlyLines: 0, totalHunks: 0 }
  const counter: Record<RowKind, keyof DiffStats> = {
    equal: 'sameLines', unimportant: 'unimportantLines', changed: 'changedLines', leftOnly: 'leftOnlyLines', rightOnly: 'rightOnlyLines',
  }
  const add = (kind: RowKind, li: number | null, ri: number | null, hunkId: number | null): DiffRow => {
    const row: DiffRow = {
      rowIndex: rows.length, kind, hunkId,
      leftLineNo: li === null ? null : li + 1, rightLineNo: ri === null ? null : ri + 1,
      leftText: li === null ? null : dropCr(ll[li]), rightText: ri === null ? null : dropCr(rl[ri]),
      leftSpans: null, rightSpans: null,
    }
    ;(stats[counter[kind]] as number)++
    rows.push(row)
    return row
  }
  for (const op of sd.ops) {
    if (op.type === 'equal') {
      for (let k = 0; k < op.a1 - op.a0; k++) {
        const same = dropCr(ll[op.a0 + k]) === dropCr(rl[op.b0 + k])
        add(same ? 'equal' : 'unimportant', op.a0 + k, op.b0 + k, null)
      }
      continue
    }
    let b = op.a0, y = op.a1, s = op.b0, g = op.b1
    const tailL: number[] = [], tailR: number[] = []
    if (o.ignoreBlankLines) {
      while (b < y && isBlank(ll[b])) add('unimportant', b++, null, null)
      while (s < g && isBlank(rl[s])) add('unimportant', null, s++, null)
      while (y > b && isBlank(ll[y - 1])) tailL.unshift(--y)
      while (g > s && isBlank(rl[g - 1])) tailR.unshift(--g)
    }
    const p = y - b, q = g - s, d = Math.max(p, q)
    if (d > 0) {
      const id = hunks.length
      hunks.push({
        id, startRow: rows.length, endRow: rows.length + d - 1, leftStartLine: b + 1, leftLineCount: p, rightStartLine: s + 1,
        rightLineCount: q, kind: p && q ? 'changed' : p ? 'leftOnly' : 'rightOnly',
      })
      for (let i = 0; i < d; i++) {
        const hl = i < p, hr = i < q
        const row = add(hl && hr ? 'changed' : hl ? 'leftOnly' : 'rightOnly', hl ? b + i : null, hr ? s + i : null, id)
        if (hl && hr && o.computeInline) [row.leftSpans, row.rightSpans] = inlineSpans(row.leftText!, row.rightText!, o.wordLevelInline)
      }
    }
    for (const i of tailL) add('unimportant', i, null, null)
    for (const j of tailR) add('unimportant', null, j, null)
  }
  stats.totalRows = rows.length
  stats.totalHunks = hunks.length
  const out: TextDiffResult = { rows, hunks, stats }
  if (sd.approximate) out.approximate = true
  return o.detectMoved ? detectMovedBlocks(out, o) : out
}

// ---- three-way merge ----

export function mergeThreeWayWeb(left: string, base: string, right: string): ThreeWayMergeResult {
  // CR LF, then a lone CR, each end a line.
  const lines = (t: string) => splitLines(t.replace(/\r\n?/g, '\n'))
  const L = lines(left), B = lines(base), R = lines(right)
  const changes = (other: string[]) => diffSequences(B, other, 'myers').ops.filter((op) => op.type !== 'equal')
  const lo = changes(L), ro = changes(R)
  const hunks: MergeHunk[] = []
  let conflictCount = 0, autoMergedCount = 0
  const push = (kind: MergeHunk['kind'], x0: number, x1: number, u0: number, u1: number, k0: number, k1: number) => {
    const baseLines = B.slice(x0, x1), leftLines = L.slice(u0, u1), rightLines = R.slice(k0, k1)
    let mergedLines: string[]
    if (kind === 'equal') mergedLines = baseLines
    else if (kind === 'leftChanged' || kind === 'bothSame') mergedLines = leftLines
    else if (kind === 'rightChanged') mergedLines = rightLines
    else mergedLines = ['<<<<<<< LEFT', ...leftLines, '=======', ...rightLines, '>>>>>>> RIGHT']
    if (kind === 'conflict') conflictCount++
    else if (kind !== 'equal') autoMergedCount++
    hunks.push({
      id: hunks.length, kind, resolution: kind === 'conflict' ? 'unresolved' : 'autoMerged',
      baseStart: x0 + 1, leftStart: u0 + 1, rightStart: k0 + 1, baseLines, leftLines, rightLines, mergedLines,
    })
  }
  type Op = (typeof lo)[number]
  let x = 0, u = 0, k = 0, li = 0, ri = 0
  while (li < lo.length || ri < ro.length) {
    const start = Math.min(li < lo.length ? lo[li].a0 : Infinity, ri < ro.length ? ro[ri].a0 : Infinity)
    if (start > x) {
      const n = start - x
      const u1 = Math.min(u + n, L.length), k1 = Math.min(k + n, R.length)
      push('equal', x, start, u, u1, k, k1)
      ;[x, u, k] = [start, u1, k1]
    }
    let end = start
    for (const op of [lo[li], ro[ri]]) if (op && op.a0 === start) end = Math.max(end, op.a1)
    // A change joins while it overlaps the region, opens it, or only inserts at its end on a side the region
    // has not touched yet: an insertion right after the other side's change is part of that change.
    const joins = (c: Op, touched: boolean) => c.a0 < end || (c.a0 === end && end === start) || (c.a0 === end && c.a1 === end && !touched)
    let lastL: Op | null = null, lastR: Op | null = null
    const absorb = (list: Op[], i: number, last: Op | null): [number, Op | null, boolean] => {
      let moved = false
      while (i < list.length && joins(list[i], last !== null)) {
        last = list[i++]
        if (last.a1 > end) (end = last.a1), (moved = true)
      }
      return [i, last, moved]
    }
    for (;;) {
      let movedL: boolean, movedR: boolean
      ;[li, lastL, movedL] = absorb(lo, li, lastL)
      ;[ri, lastR, movedR] = absorb(ro, ri, lastR)
      if (!movedL && !movedR) break
    }
    const sideEnd = (last: Op | null, pos: number, count: number) =>
      !last ? Math.min(pos + (end - start), count) : end <= last.a1 ? last.b1 : Math.min(last.b1 + (end - last.a1), count)
    const u1 = sideEnd(lastL, u, L.length), k1 = sideEnd(lastR, k, R.length)
    let kind: MergeHunk['kind']
    if (lastL && !lastR) kind = 'leftChanged'
    else if (lastR && !lastL) kind = 'rightChanged'
    else {
      const a = L.slice(u, u1), b = R.slice(k, k1)
      kind = a.length === b.length && a.every((v, i) => v === b[i]) ? 'bothSame' : 'conflict'
    }
    push(kind, start, end, u, u1, k, k1)
    ;[x, u, k] = [end, u1, k1]
  }
  if (x < B.length) push('equal', x, B.length, u, L.length, k, R.length)
  const merged = hunks.flatMap((h) => h.mergedLines)
  return { hunks, mergedText: merged.join('\n'), conflictCount, autoMergedCount }
}

// ---- unified patch ----

function rangeText(start: number, len: number): string {
  if (len === 1) return String(start + 1)
  // An empty range names the line before it, as diff and git write it.
  if (len === 0) return `${start},0`
  return `${start + 1},${len}`
}

export function exportUnifiedPatchWeb(leftLabel: string, rightLabel: string, left: string, right: string, contextRadius = 3): string {
  // The piece after a final LF is not a line: it would claim a line too many.
  const pieces = (t: string) => {
    const ls = splitLines(t)
    const ended = ls.length > 0 && ls[ls.length - 1] === ''
    if (ended) ls.pop()
    const lines = ls.map(dropCr)
    // A last line without LF differs from the same text with one, so a changed final newline is a change.
    const keys = lines.slice()
    if (!ended && keys.length) keys[keys.length - 1] += '\u0000'
    return { lines, keys, lastHasLf: ended }
  }
  const A = pieces(left), Bp = pieces(right)
  const head = `--- ${leftLabel}\n+++ ${rightLabel}\n`
  const ops = diffSequences(A.keys, Bp.keys, 'myers').ops
  if (!ops.some((op) => op.type !== 'equal')) return head
  const n = Math.max(0, Math.floor(Number.isFinite(contextRadius) ? contextRadius : 3))
  const first = ops[0]
  if (first.type === 'equal') {
    const keep = Math.min(first.a1 - first.a0, n)
    ops[0] = { ...first, a0: first.a1 - keep, b0: first.b1 - keep }
  }
  const last = ops[ops.length - 1]
  if (last.type === 'equal') {
    const keep = Math.min(last.a1 - last.a0, n)
    ops[ops.length - 1] = { ...last, a1: last.a0 + keep, b1: last.b0 + keep }
  }
  const groups: (typeof ops)[] = [[]]
  for (const op of ops) {
    const len = op.a1 - op.a0
    if (op.type === 'equal' && len > 2 * n) {
      if (n > 0) groups[groups.length - 1].push({ ...op, a1: op.a0 + n, b1: op.b0 + n })
      groups.push([])
      if (n > 0) groups[groups.length - 1].push({ ...op, a0: op.a1 - n, b0: op.b1 - n })
    } else if (op.a1 > op.a0 || op.b1 > op.b0) groups[groups.length - 1].push(op)
  }
  const out: string[] = [head]
  const line = (prefix: string, side: typeof A, i: number) => {
    out.push(prefix, side.lines[i], '\n')
    if (i === side.lines.length - 1 && !side.lastHasLf) out.push('\\ No newline at end of file\n')
  }
  for (const g of groups) {
    if (!g.length || (g.length === 1 && g[0].type === 'equal')) continue
    const f = g[0], l = g[g.length - 1]
    out.push(`@@ -${rangeText(f.a0, l.a1 - f.a0)} +${rangeText(f.b0, l.b1 - f.b0)} @@\n`)
    for (const op of g) {
      if (op.type === 'equal') {
        for (let i = op.a0; i < op.a1; i++) line(' ', A, i)
        continue
      }
      for (let i = op.a0; i < op.a1; i++) line('-', A, i)
      for (let j = op.b0; j < op.b1; j++) line('+', Bp, j)
    }
  }
  return out.join('')
}

// ---- structured formatting ----

const JSON_DEPTH = 128
function sortJson(v: unknown, depth: number): unknown {
  if (v === null || typeof v !== 'object') return v
  if (depth > JSON_DEPTH) throw new Error('JSON 嵌套层级过深（上限 128） / JSON nesting too deep (limit 128)')
  if (Array.isArray(v)) return v.map((x) => sortJson(x, depth + 1))
  const o = v as Record<string, unknown>
  const out: Record<string, unknown> = {}
  for (const key of Object.keys(o).sort((a, b) => (a < b ? -1 : a > b ? 1 : 0))) out[key] = sortJson(o[key], depth + 1)
  return out
}

export function formatStructuredTextWeb(text: string, kind: string, sortKeys = false): string {
  const k = String(kind ?? '').trim().toLowerCase()
  if (k === 'json' || k === 'json-sort') {
    let v = JSON.parse(text)
    if (k === 'json-sort' || sortKeys) v = sortJson(v, 0)
    return JSON.stringify(v, null, 2) + '\n'
  }
  if (k === 'xml') {
    const flat = text.replace(/>\s+</g, '><').trim().replace(/></g, '>\n<')
    let depth = 0
    const out: string[] = []
    for (const raw of flat.split('\n')) {
      const ln = raw.trim()
      if (ln.startsWith('</')) depth = Math.max(0, depth - 1)
      out.push('  '.repeat(depth) + ln)
      const opening = /^<[^!?/]/.test(ln) && ln.endsWith('>') && !ln.endsWith('/>') && !/<\/[^>]*>$/.test(ln)
      if (opening) depth++
    }
    return out.join('\n') + '\n'
  }
  if (k.startsWith('lines-sort')) {
    const ci = k.includes('ci'), unique = k.includes('unique')
    const norm = (s: string) => (ci ? s.toLowerCase() : s)
    let ls = text.replace(/\r\n/g, '\n').split('\n')
    ls.sort((a, b) => norm(a).localeCompare(norm(b)))
    if (unique) {
      const seen = new Set<string>()
      ls = ls.filter((s) => (seen.has(norm(s)) ? false : (seen.add(norm(s)), true)))
    }
    return ls.join('\n')
  }
  if (k === 'trim-trailing') return text.replace(/\r\n/g, '\n').replace(/[ \t]+$/gm, '')
  return text
}

// ---- HTML report ----

export function escapeHtmlText(s: string): string {
  return s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;').replace(/'/g, '&#39;')
}

export function exportTextHtmlWeb(title: string, leftLabel: string, rightLabel: string, result: TextDiffResult, lang = documentLanguage()): string {
  const zh = lang.toLowerCase().startsWith('zh')
  const labels = zh ? ['总行数：', '相同：', '变更：', '仅左侧：', '仅右侧：', '差异块：'] : ['Total Rows: ', 'Same: ', 'Changed: ', 'Left Only: ', 'Right Only: ', 'Hunks: ']
  const s = result.stats
  const values = [s.totalRows, s.sameLines, s.changedLines, s.leftOnlyLines, s.rightOnlyLines, s.totalHunks]
  const summary = labels.map((l, i) => `${escapeHtmlText(l)}<b>${values[i]}</b>`).join(' &nbsp; ')
  const cell = (text: string | null, spans: InlineSpan[] | null) => {
    if (text === null) return ''
    if (!spans) return escapeHtmlText(text)
    return spans.map((sp) => (sp.changed ? `<mark>${escapeHtmlText(sp.text)}</mark>` : escapeHtmlText(sp.text))).join('')
  }
  const rows = result.rows.map((r) => {
    const lc = r.kind === 'changed' || r.kind === 'leftOnly' ? 'del' : r.kind === 'rightOnly' ? 'empty' : ''
    const rc = r.kind === 'changed' || r.kind === 'rightOnly' ? 'add' : r.kind === 'leftOnly' ? 'empty' : ''
    return `<tr><td class="ln">${r.leftLineNo ?? ''}</td><td class="${lc}"><pre>${cell(r.leftText, r.leftSpans)}</pre></td>` +
      `<td class="ln">${r.rightLineNo ?? ''}</td><td class="${rc}"><pre>${cell(r.rightText, r.rightSpans)}</pre></td></tr>`
  })
  const style = `body{background:#f7f9fc;margin:0;font-family:sans-serif}header{padding:12px 16px}
table{border-collapse:collapse;width:100%;font:12px monospace}td{vertical-align:top;padding:0 6px}pre{margin:0;white-space:pre-wrap}
td.ln{width:48px;text-align:right;color:#94a3b8}td.del{background:#ffeff1}td.add{background:#eafaf1}td.empty{background:#f8fafc}
mark{background:rgba(245,158,11,.32)}
@media (prefers-color-scheme:dark){body{background:#0f172a;color:#e2e8f0}td.del{background:rgba(239,68,68,.18)}td.add{background:rgba(16,185,129,.18)}td.empty{background:transparent}mark{background:rgba(250,204,21,.28);color:inherit}}
@media print{body{background:#fff}td.del{background:#fee2e2}td.add{background:#dcfce7}}`
  return `<!DOCTYPE html>\n<html lang="${escapeHtmlText(lang)}"><head><meta charset="utf-8"><title>${escapeHtmlText(title)}</title><style>${style}</style></head>` +
    `<body><header><h2>${escapeHtmlText(title)}</h2><div>${summary}</div></header><table><thead><tr><th>#</th><th>${escapeHtmlText(leftLabel)}</th>` +
    `<th>#</th><th>${escapeHtmlText(rightLabel)}</th></tr></thead><tbody>${rows.join('\n')}</tbody></table></body></html>\n`
}
