import { escapeHtml, highlightLine } from '../../core/highlight'
import type { InlineSpan } from './types'
import { showSymbols } from './display'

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
  return (text: string, o: CodeOptions): string => {
    const s = `${o.language}|${o.symbols}|${o.find?.source ?? ''}|${o.find?.flags ?? ''}|${o.plainFind}`
    if (s !== sig || cache.size >= limit) { cache = new Map(); sig = s }
    const hit = cache.get(text)
    if (hit !== undefined) return hit
    const shown = o.symbols ? showSymbols(text) : text
    let html: string
    if (o.find && (o.plainFind || SPECIAL.test(o.find.source))) html = markPlain(shown, o.find)
    else {
      html = highlightLine(shown, o.language)
      if (o.find) html = markColoured(html, o.find)
    }
    cache.set(text, html)
    return html
  }
}

export function spansHtml(spans: InlineSpan[], symbols: boolean, find: RegExp | null): string {
  return spans.map((sp) => {
    const t = symbols ? showSymbols(sp.text) : sp.text
    const inner = find ? markPlain(t, find) : escapeHtml(t)
    return sp.changed ? `<span class="pv-chg">${inner}</span>` : inner
  }).join('')
}
