// Moved-block detection over a line diff's rows; also applied by the text views to results they assemble.
import type { MovedBlock, TextDiffResult, WhitespaceMode } from '../core/wire/textDiff'
import type { TextDiffOptions } from './textDiff'

const MAX_WINDOW_HITS = 32
const SEARCH_MS = 250

// As natively: at most 32 non-blank patterns of at most 1,024 bytes are taken, whether they compile or not.
const MAX_PATTERNS = 32
const MAX_PATTERN_BYTES = 1024

export function compileUnimportant(patterns: readonly unknown[] | null | undefined): RegExp[] {
  const out: RegExp[] = []
  let taken = 0
  for (const p of patterns ?? []) {
    if (taken === MAX_PATTERNS) break
    if (typeof p !== 'string' || !p.trim() || new TextEncoder().encode(p).length > MAX_PATTERN_BYTES) continue
    taken++
    try {
      out.push(new RegExp(p, 'g'))
    } catch {
      // a pattern the page cannot compile is skipped
    }
  }
  return out
}

export function applyWhitespace(s: string, mode: WhitespaceMode | undefined): string {
  switch (mode) {
    case 'ignoreLeading': return s.replace(/^\s+/, '')
    case 'ignoreTrailing': return s.replace(/\s+$/, '')
    case 'ignoreChanges': return s.replace(/\s+/g, ' ').trim()
    case 'ignoreAll': return s.replace(/\s+/g, '')
    default: return s
  }
}

function hasClosingQuote(s: string, from: number, q: string): number {
  for (let j = from; j < s.length; j++) {
    if (s[j] === '\\') j++
    else if (s[j] === q) return j
  }
  return -1
}

export function stripCommentsForMove(line: string): string {
  const t = line.trimStart()
  if (t.startsWith('//') || t.startsWith('#') || t.startsWith('--')) return ''
  let out = ''
  let removed = false
  let i = 0
  const ws = (c: string | undefined) => c === undefined || /\s/.test(c)
  while (i < line.length) {
    const c = line[i]
    if (c === '"' || c === "'") {
      const close = hasClosingQuote(line, i + 1, c)
      if (close >= 0) {
        out += line.slice(i, close + 1)
        i = close + 1
        continue
      }
    }
    if (c === '/' && line[i + 1] === '/') {
      removed = true
      break
    }
    if (c === '/' && line[i + 1] === '*') {
      removed = true
      const end = line.indexOf('*/', i + 2)
      if (end < 0) break
      i = end + 2
      continue
    }
    if (c === '#' && (i === 0 || ws(line[i - 1]))) {
      removed = true
      break
    }
    if (c === '-' && line[i + 1] === '-' && (i === 0 || ws(line[i - 1])) && ws(line[i + 2])) {
      removed = true
      break
    }
    out += c
    i++
  }
  return removed ? out.replace(/\s+$/, '') : out
}

export function moveKey(line: string, o: TextDiffOptions, patterns: RegExp[]): string {
  let s = line
  if (o.ignoreLineEndings ?? true) s = s.endsWith('\r') ? s.slice(0, -1) : s
  if (o.ignoreComments) s = stripCommentsForMove(s)
  if (o.ignoreNumbers) s = s.replace(/\d+/g, '#')
  for (const p of patterns) s = s.replace(p, '')
  s = applyWhitespace(s, o.whitespace)
  if (o.ignoreCase) s = s.toLowerCase()
  return s
}

interface Element {
  row: number
  line: number
  key: string
}

export function detectMovedBlocks(result: TextDiffResult, options?: TextDiffOptions | null): TextDiffResult {
  const o = options ?? {}
  if (Array.isArray(result.movedBlocks)) return result
  if (!o.detectMoved) {
    result.movedBlocks = []
    if (result.stats.movedLines === undefined) result.stats.movedLines = 0
    return result
  }
  const win = Math.max(1, Math.floor(o.movedMinLines ?? 3))
  const patterns = compileUnimportant(o.unimportantRegexes)
  const runsOf = (left: boolean): Element[][] => {
    const runs: Element[][] = []
    let cur: Element[] | null = null
    for (const r of result.rows) {
      const text = left ? r.leftText : r.rightText
      const no = left ? r.leftLineNo : r.rightLineNo
      if ((r.kind === 'changed' || r.kind === 'leftOnly' || r.kind === 'rightOnly') && text !== null && no !== null) {
        if (!cur) runs.push((cur = []))
        cur.push({ row: r.rowIndex, line: no, key: moveKey(text, o, patterns) })
      } else cur = null
    }
    return runs
  }
  const lruns = runsOf(true), rruns = runsOf(false)
  const blocks: MovedBlock[] = []
  if (lruns.length && rruns.length) {
    const index = new Map<string, [number, number][] | null>()
    for (let r = 0; r < rruns.length; r++) {
      const run = rruns[r]
      for (let u = 0; u + win <= run.length; u++) {
        const key = run.slice(u, u + win).map((e) => e.key).join('\0')
        const list = index.get(key)
        if (list === null) continue
        if (!list) index.set(key, [[r, u]])
        else if (list.length >= MAX_WINDOW_HITS) index.set(key, null)
        else list.push([r, u])
      }
    }
    interface Cand { lr: number; lu: number; rr: number; ru: number; len: number }
    const cands: Cand[] = []
    const deadline = performance.now() + SEARCH_MS
    outer: for (let lr = 0; lr < lruns.length; lr++) {
      if (performance.now() > deadline) break
      const lrun = lruns[lr]
      for (let lu = 0; lu + win <= lrun.length; lu++) {
        const hits = index.get(lrun.slice(lu, lu + win).map((e) => e.key).join('\0'))
        if (!hits) continue
        for (const [rr, ru] of hits) {
          const rrun = rruns[rr]
          if (lu > 0 && ru > 0 && lrun[lu - 1].key === rrun[ru - 1].key) continue
          let len = 0
          let nonBlank = false
          while (lu + len < lrun.length && ru + len < rrun.length && lrun[lu + len].key === rrun[ru + len].key) {
            if (lrun[lu + len].key.trim()) nonBlank = true
            len++
          }
          if (nonBlank && lrun[lu].row !== rrun[ru].row) cands.push({ lr, lu, rr, ru, len })
        }
        if (performance.now() > deadline) break outer
      }
    }
    cands.sort((a, b) => b.len - a.len || lruns[a.lr][a.lu].row - lruns[b.lr][b.lu].row || rruns[a.rr][a.ru].row - rruns[b.rr][b.ru].row)
    const claimedL = new Set<number>(), claimedR = new Set<number>()
    for (const c of cands) {
      const lrun = lruns[c.lr], rrun = rruns[c.rr]
      let t = 0
      while (t < c.len) {
        while (t < c.len && (claimedL.has(lrun[c.lu + t].row) || claimedR.has(rrun[c.ru + t].row))) t++
        const start = t
        while (t < c.len && !claimedL.has(lrun[c.lu + t].row) && !claimedR.has(rrun[c.ru + t].row)) t++
        const len = t - start
        if (len < win || len === 0) continue
        const ls = lrun.slice(c.lu + start, c.lu + t), rs = rrun.slice(c.ru + start, c.ru + t)
        if (!ls.some((e) => e.key.trim())) continue
        for (const e of ls) claimedL.add(e.row)
        for (const e of rs) claimedR.add(e.row)
        blocks.push({
          id: 0, leftStartLine: ls[0].line, rightStartLine: rs[0].line, lineCount: len,
          leftStartRow: ls[0].row, leftEndRow: ls[len - 1].row, rightStartRow: rs[0].row, rightEndRow: rs[len - 1].row,
        })
      }
    }
  }
  blocks.sort((a, b) => a.leftStartRow - b.leftStartRow || a.rightStartRow - b.rightStartRow)
  let moved = 0
  blocks.forEach((b, id) => {
    b.id = id
    moved += b.lineCount
    for (const r of result.rows.slice(b.leftStartRow, b.leftEndRow + 1)) if (r.leftText !== null) r.leftMovedId = id
    for (const r of result.rows.slice(b.rightStartRow, b.rightEndRow + 1)) if (r.rightText !== null) r.rightMovedId = id
  })
  for (const h of result.hunks) {
    if (h.kind !== 'leftOnly' && h.kind !== 'rightOnly') continue
    const rows = result.rows.slice(h.startRow, h.endRow + 1)
    const ids = rows.map((r) => (h.kind === 'leftOnly' ? r.leftMovedId : r.rightMovedId))
    if (ids.length && ids[0] !== undefined && ids.every((v) => v === ids[0])) h.movedId = ids[0]
  }
  result.movedBlocks = blocks
  result.stats.movedLines = moved
  return result
}
