import type { DiffRow } from '../../components/diff/types'
import type { Side } from './edits'
import { splitLines } from './piecewise'

export const MATCH_CAP = 50_000
export interface FindFlags { matchCase: boolean; wholeWord: boolean; regex: boolean }
export interface Match { row: number; side: Side; line: number; start: number; end: number }

const escapeRe = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')

export function buildPattern(query: string, f: FindFlags): { re: RegExp | null; error: string } {
  if (!query) return { re: null, error: '' }
  let src = f.regex ? query : escapeRe(query)
  if (f.wholeWord) src = `\\b(?:${src})\\b`
  try {
    return { re: new RegExp(src, f.matchCase ? 'g' : 'gi'), error: '' }
  } catch (e) {
    return { re: null, error: e instanceof Error ? e.message : String(e) }
  }
}

function* matchesIn(text: string, re: RegExp): Generator<[number, number]> {
  re.lastIndex = 0
  let m: RegExpExecArray | null
  while ((m = re.exec(text))) {
    yield [m.index, m.index + m[0].length]
    if (m[0].length === 0) re.lastIndex++
  }
}

export function findMatches(rows: DiffRow[], re: RegExp): { list: Match[]; capped: boolean } {
  const list: Match[] = []
  for (const r of rows) {
    for (const side of ['left', 'right'] as Side[]) {
      const text = side === 'left' ? r.leftText : r.rightText
      const no = side === 'left' ? r.leftLineNo : r.rightLineNo
      if (text == null || no == null) continue
      for (const [s, e] of matchesIn(text, re)) {
        list.push({ row: r.rowIndex, side, line: no, start: s, end: e })
        if (list.length >= MATCH_CAP) return { list, capped: true }
      }
    }
  }
  return { list, capped: false }
}

/** With the regex toggle, the match is replaced through the pattern so group references work. */
export function replacement(matched: string, re: RegExp, repl: string, regex: boolean): string {
  if (!regex) return repl
  const single = new RegExp(re.source, re.flags.replace('g', ''))
  return matched.replace(single, repl)
}

export function replaceAt(text: string, m: Match, re: RegExp, repl: string, regex: boolean): { text: string; newEnd: number } {
  const lines = splitLines(text)
  const line = lines[m.line - 1] ?? ''
  const rep = replacement(line.slice(m.start, m.end), re, repl, regex)
  lines[m.line - 1] = line.slice(0, m.start) + rep + line.slice(m.end)
  return { text: lines.join('\n'), newEnd: m.start + rep.length }
}

export function replaceAllIn(text: string, re: RegExp, repl: string, regex: boolean): { text: string; count: number } {
  let count = 0
  const lines = splitLines(text).map((line) => {
    let out = ''
    let last = 0
    for (const [s, e] of matchesIn(line, re)) {
      out += line.slice(last, s) + replacement(line.slice(s, e), re, repl, regex)
      last = e
      count++
    }
    return out + line.slice(last)
  })
  return { text: lines.join('\n'), count }
}
