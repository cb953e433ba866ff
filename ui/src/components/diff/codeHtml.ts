import { escapeHtml, highlightLine } from '../../core/highlight'
import type { InlineSpan } from './types'
import { SHOWN_LINE_CHARS, showSymbols, shownPart } from './display'
import { pickLocaleText as L } from '../../i18n'

const SPECIAL = /[&<>"']/

function markPlain(text: string, re: RegExp): string {
  let out = ''
  let last = 0
  re.lastIndex = 0
  let m: RegExpExecArray | null
  while ((m = re.exec(text))) {
    if (!m[0].length) { re.lastIndex++; continue }
    out += escapeHtml(text.slice(last, m.index)) + '<mark class="pv-hit">' + escapeHtml(m[0]) + '</mark>'
    last = m.index + m[0].length
  }
  return out + escapeHtml(text.slice(last))
}

// Marks only the text pieces of coloured HTML, never inside tags or character entities.
function markColoured(html: string, re: RegExp): string {
  return html.replace(/(<[^>]*>|&(?:amp|lt|gt|quot|#39);)|([^<&]+)/g, (all, tag: string | undefined, text: string | undefined) => {
    if (tag || !text) return all
    re.lastIndex = 0
    return text.replace(re, (x) => (x ? `<mark class="pv-hit">${x}</mark>` : x))
  })
}

export interface CodeOptions { language: string; symbols: boolean; find: RegExp | null; plainFind: boolean }

/** One line as HTML: coloured, with blanks shown as symbols and find matches marked; cached by text. */
export function makeLineRenderer(limit = 1000) {
  let cache = new Map<string, string>()
  let sig = ''
  return (whole: string, o: CodeOptions): string => {
    const { text, hidden } = shownPart(whole)
    const s = `${o.language}|${o.symbols}|${o.find?.source ?? ''}|${o.find?.flags ?? ''}|${o.plainFind}`
    if (s !== sig || cache.size >= limit) { cache = new Map(); sig = s }
    const hit = cache.get(text)
    if (hit !== undefined) return hit + cutMark(hidden)
    const shown = o.symbols ? showSymbols(text) : text
    let html: string
    if (o.find && (o.plainFind || SPECIAL.test(o.find.source))) html = markPlain(shown, o.find)
    else {
      html = highlightLine(shown, o.language)
      if (o.find) html = markColoured(html, o.find)
    }
    cache.set(text, html)
    return html + cutMark(hidden)
  }
}

/** The mark after a line cut for display: the whole line stays in the result, only the drawing stops. */
export function cutMark(hidden: number): string {
  if (hidden <= 0) return ''
  const n = hidden.toLocaleString('en-US')
  return `<span class="pv-cut">${escapeHtml(L(`… 另有 ${n} 个字符未显示`, `… ${n} more characters not shown`))}</span>`
}

/** A line with its spans, as HTML, drawn up to the display cap like a plain line. */
export function lineHtml(text: string | null, spans: InlineSpan[] | null | undefined, symbols: boolean, find: RegExp | null): string {
  if (!spans?.length) {
    const { text: shown, hidden } = shownPart(text ?? '')
    return escapeHtml(symbols ? showSymbols(shown) : shown) + cutMark(hidden)
  }
  return spansHtml(spans, symbols, find)
}

export function spansHtml(spans: InlineSpan[], symbols: boolean, find: RegExp | null): string {
  let room = SHOWN_LINE_CHARS
  let hidden = 0
  const out: string[] = []
  for (const sp of spans) {
    if (room <= 0) { hidden += sp.text.length; continue }
    const { text: part, hidden: rest } = shownPart(sp.text, room)
    room -= part.length
    hidden += rest
    const t = symbols ? showSymbols(part) : part
    const inner = find ? markPlain(t, find) : escapeHtml(t)
    out.push(sp.changed ? `<span class="pv-chg">${inner}</span>` : inner)
  }
  return out.join('') + cutMark(hidden)
}
