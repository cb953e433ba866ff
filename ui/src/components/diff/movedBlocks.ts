import { pickLocaleText as L } from '../../i18n'
import type { DiffRow, MovedBlock, TextDiffOptions, TextDiffResult } from './types'

const COMMON_CAP = 32
const BUDGET_MS = 250

function stripComments(line: string): string {
  const lead = line.replace(/^\s+/, '')
  if (lead.startsWith('//') || lead.startsWith('#') || lead.startsWith('--')) return ''
  let out = ''
  let found = false
  let i = 0
  const n = line.length
  const closes = (q: string, from: number) => {
    for (let j = from; j < n; j++) {
      if (line[j] === '\\') { j++; continue }
      if (line[j] === q) return true
    }
    return false
  }
  while (i < n) {
    const c = line[i]
    if ((c === '"' || c === "'") && closes(c, i + 1)) {
      out += c
      i++
      while (i < n) {
        if (line[i] === '\\') { out += line.slice(i, i + 2); i += 2; continue }
        out += line[i]
        if (line[i] === c) { i++; break }
        i++
      }
      continue
    }
    const ws = i === 0 || /\s/.test(line[i - 1])
    if (c === '/' && line[i + 1] === '/') { found = true; break }
    if (c === '/' && line[i + 1] === '*') {
      found = true
      const end = line.indexOf('*/', i + 2)
      if (end < 0) break
      i = end + 2
      continue
    }
    if (c === '#' && ws) { found = true; break }
    if (c === '-' && line[i + 1] === '-' && ws && (i + 2 >= n || /\s/.test(line[i + 2]))) { found = true; break }
    out += c
    i++
  }
  return found ? out.replace(/\s+$/, '') : out
}

function compilePatterns(list: string[] | undefined): RegExp[] {
  const out: RegExp[] = []
  for (const p of list ?? []) {
    if (!p.trim()) continue
    try { out.push(new RegExp(p, 'g')) } catch { /* a pattern that does not compile is left out */ }
  }
  return out
}

export function lineKey(text: string, o: Partial<TextDiffOptions>, patterns: RegExp[]): string {
  let s = text
  if (o.ignoreLineEndings && s.endsWith('\r')) s = s.slice(0, -1)
  if (o.ignoreComments) s = stripComments(s)
  if (o.ignoreNumbers) s = s.replace(/[0-9]+/g, '#')
  for (const re of patterns) s = s.replace(re, '')
  switch (o.whitespace) {
    case 'ignoreLeading': s = s.replace(/^\s+/, ''); break
    case 'ignoreTrailing': s = s.replace(/\s+$/, ''); break
    case 'ignoreChanges': s = s.replace(/\s+/g, ' ').trim(); break
    case 'ignoreAll': s = s.replace(/\s+/g, ''); break
    default: break
  }
  if (o.ignoreCase) s = s.toLowerCase()
  return s
}

interface Cand { row: number; line: number; key: string }
interface Match { lr: number; ls: number; rr: number; rs: number; len: number; lRow: number; rRow: number }

function runsOf(result: TextDiffResult, side: 'left' | 'right', o: Partial<TextDiffOptions>, pats: RegExp[]): Cand[][] {
  const runs: Cand[][] = []
  let cur: Cand[] = []
  for (const r of result.rows) {
    const text = side === 'left' ? r.leftText : r.rightText
    const no = side === 'left' ? r.leftLineNo : r.rightLineNo
    if ((r.kind === 'changed' || r.kind === 'leftOnly' || r.kind === 'rightOnly') && text != null && no != null) {
      cur.push({ row: r.rowIndex, line: no, key: lineKey(text, o, pats) })
    } else if (cur.length) {
      runs.push(cur)
      cur = []
    }
  }
  if (cur.length) runs.push(cur)
  return runs
}

const blank = (k: string) => k.trim() === ''

function setEmpty(result: TextDiffResult) {
  result.movedBlocks = []
  result.stats.movedLines = 0
}

/** Fills in moved blocks for a result assembled in the page; a result that carries a list already is left alone. */
export function ensureMovedBlocks(result: TextDiffResult, options: Partial<TextDiffOptions>, now: () => number = () => performance.now()): TextDiffResult {
  if (!options.detectMoved) {
    if (!Array.isArray(result.movedBlocks)) result.movedBlocks = []
    if (result.stats.movedLines == null) result.stats.movedLines = 0
    return result
  }
  if (Array.isArray(result.movedBlocks)) return result
  const min = Math.max(1, options.movedMinLines ?? 3)
  const pats = compilePatterns(options.unimportantRegexes)
  const left = runsOf(result, 'left', options, pats)
  const right = runsOf(result, 'right', options, pats)
  if (!left.length || !right.length) { setEmpty(result); return result }

  const index = new Map<string, Array<[number, number]> | null>()
  const winKey = (run: Cand[], s: number) => run.slice(s, s + min).map((c) => c.key).join('\u0000')
  right.forEach((run, ri) => {
    if (run.length < min) return
    for (let w = 0; w <= run.length - min; w++) {
      const k = winKey(run, w)
      const list = index.get(k)
      if (list === null) continue
      if (!list) index.set(k, [[ri, w]])
      else if (list.length >= COMMON_CAP) index.set(k, null)
      else list.push([ri, w])
    }
  })
  const deadline = now() + BUDGET_MS
  const matches: Match[] = []
  for (let li = 0; li < left.length; li++) {
    const lrun = left[li]
    if (lrun.length < min) continue
    if (now() > deadline) break
    for (let s = 0; s <= lrun.length - min; s++) {
      const list = index.get(winKey(lrun, s))
      if (!list) continue
      for (const [ri, w] of list) {
        const rrun = right[ri]
        if (s > 0 && w > 0 && lrun[s - 1].key === rrun[w - 1].key) continue
        let len = min
        while (s + len < lrun.length && w + len < rrun.length && lrun[s + len].key === rrun[w + len].key) len++
        let allBlank = true
        for (let j = 0; j < len; j++) if (!blank(lrun[s + j].key)) { allBlank = false; break }
        if (allBlank) continue
        if (lrun[s].row === rrun[w].row) continue
        matches.push({ lr: li, ls: s, rr: ri, rs: w, len, lRow: lrun[s].row, rRow: rrun[w].row })
      }
    }
  }
  if (!matches.length) { setEmpty(result); return result }
  matches.sort((a, b) => b.len - a.len || a.lRow - b.lRow || a.rRow - b.rRow)
  const takenL = left.map((r) => new Uint8Array(r.length))
  const takenR = right.map((r) => new Uint8Array(r.length))
  const blocks: MovedBlock[] = []
  for (const m of matches) {
    let j = 0
    while (j < m.len) {
      while (j < m.len && (takenL[m.lr][m.ls + j] || takenR[m.rr][m.rs + j])) j++
      const start = j
      while (j < m.len && !takenL[m.lr][m.ls + j] && !takenR[m.rr][m.rs + j]) j++
      const len = j - start
      if (len < min) continue
      const lc = left[m.lr].slice(m.ls + start, m.ls + start + len)
      const rc = right[m.rr].slice(m.rs + start, m.rs + start + len)
      if (lc.every((c) => blank(c.key))) continue
      for (let k = 0; k < len; k++) { takenL[m.lr][m.ls + start + k] = 1; takenR[m.rr][m.rs + start + k] = 1 }
      blocks.push({
        id: 0, leftStartLine: lc[0].line, rightStartLine: rc[0].line, lineCount: len,
        leftStartRow: lc[0].row, leftEndRow: lc[len - 1].row, rightStartRow: rc[0].row, rightEndRow: rc[len - 1].row,
      })
      // remember the candidate rows for tagging
      ;(blocks[blocks.length - 1] as MovedBlock & { _l?: Cand[]; _r?: Cand[] })._l = lc
      ;(blocks[blocks.length - 1] as MovedBlock & { _l?: Cand[]; _r?: Cand[] })._r = rc
    }
  }
  blocks.sort((a, b) => a.leftStartRow - b.leftStartRow || a.rightStartRow - b.rightStartRow)
  const byRow = new Map(result.rows.map((r) => [r.rowIndex, r]))
  let moved = 0
  const clean: MovedBlock[] = blocks.map((b, id) => {
    const ext = b as MovedBlock & { _l?: Cand[]; _r?: Cand[] }
    for (const c of ext._l ?? []) { const r = byRow.get(c.row); if (r) r.leftMovedId = id }
    for (const c of ext._r ?? []) { const r = byRow.get(c.row); if (r) r.rightMovedId = id }
    moved += b.lineCount
    return { id, leftStartLine: b.leftStartLine, rightStartLine: b.rightStartLine, lineCount: b.lineCount, leftStartRow: b.leftStartRow, leftEndRow: b.leftEndRow, rightStartRow: b.rightStartRow, rightEndRow: b.rightEndRow }
  })
  for (const h of result.hunks) {
    if (h.startRow > h.endRow || !byRow.has(h.endRow)) continue
    if (h.kind !== 'leftOnly' && h.kind !== 'rightOnly') continue
    let id: number | null | undefined
    let same = true
    for (let r = h.startRow; r <= h.endRow; r++) {
      const row = byRow.get(r)
      const v = h.kind === 'leftOnly' ? row?.leftMovedId : row?.rightMovedId
      if (r === h.startRow) id = v
      else if (v !== id) { same = false; break }
    }
    if (same && id != null) h.movedId = id
  }
  result.movedBlocks = clean
  result.stats.movedLines = moved
  return result
}

// The badge on a moved block's first row: where the block went (left side) or came from (right side).
export function movedChip(blocks: MovedBlock[], r: DiffRow, side: 'left' | 'right'): { id: number; text: string } | null {
  const id = side === 'left' ? r.leftMovedId : r.rightMovedId
  if (id == null) return null
  const b = blocks.find((x) => x.id === id)
  if (!b || (side === 'left' ? b.leftStartRow : b.rightStartRow) !== r.rowIndex) return null
  return { id, text: side === 'left' ? L(`⇄ 移至 R${b.rightStartLine}`, `⇄ Moved → R${b.rightStartLine}`) : L(`⇄ 来自 L${b.leftStartLine}`, `⇄ From L${b.leftStartLine}`) }
}
