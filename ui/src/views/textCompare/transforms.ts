import { pickLocaleText } from '../../i18n'

export type TransformOp = 'json' | 'json-sort' | 'xml' | 'lines-sort' | 'lines-sort-unique' | 'trim-trailing'
const MAX_DEPTH = 128

function checkDepth(v: unknown, depth: number): void {
  if (depth > MAX_DEPTH) throw new Error(pickLocaleText('JSON 嵌套层级过深（超过 128 层）', 'JSON nesting depth exceeds 128 levels'))
  if (Array.isArray(v)) for (const x of v) checkDepth(x, depth + 1)
  else if (v && typeof v === 'object') for (const x of Object.values(v)) checkDepth(x, depth + 1)
}
function sortKeys(v: unknown): unknown {
  if (Array.isArray(v)) return v.map(sortKeys)
  if (v && typeof v === 'object') {
    const o = v as Record<string, unknown>
    const out: Record<string, unknown> = {}
    for (const k of Object.keys(o).sort((a, b) => (a < b ? -1 : a > b ? 1 : 0))) out[k] = sortKeys(o[k])
    return out
  }
  return v
}

interface Tok { kind: 'open' | 'close' | 'self' | 'text' | 'cdata' | 'other'; text: string; name: string }
function xmlTokens(src: string): Tok[] {
  const out: Tok[] = []
  let i = 0
  const need = (end: number, msg: [string, string]) => { if (end < 0) throw new Error(pickLocaleText(...msg)); return end }
  while (i < src.length) {
    if (src[i] !== '<') {
      const j = src.indexOf('<', i)
      const t = src.slice(i, j < 0 ? src.length : j)
      if (t.trim()) out.push({ kind: 'text', text: t, name: '' })
      i = j < 0 ? src.length : j
      continue
    }
    if (src.startsWith('<!--', i)) {
      const e = need(src.indexOf('-->', i + 4), ['XML 注释未闭合 (<!--)', 'Unclosed XML comment (<!--)']) + 3
      out.push({ kind: 'other', text: src.slice(i, e), name: '' }); i = e; continue
    }
    if (src.startsWith('<![CDATA[', i)) {
      const e = need(src.indexOf(']]>', i + 9), ['XML CDATA 段落未闭合', 'Unclosed XML CDATA section']) + 3
      out.push({ kind: 'cdata', text: src.slice(i, e), name: '' }); i = e; continue
    }
    if (src.startsWith('<?', i)) {
      const e = need(src.indexOf('?>', i + 2), ['XML 处理指令未闭合 (<?)', 'Unclosed XML processing instruction (<?)']) + 2
      out.push({ kind: 'other', text: src.slice(i, e), name: '' }); i = e; continue
    }
    const decl = src.startsWith('<!', i)
    let q = '', br = 0, j = i + 1
    for (; j < src.length; j++) {
      const c = src[j]
      if (q) { if (c === q) q = ''; continue }
      if (c === '"' || c === "'") q = c
      else if (decl && c === '[') br++
      else if (decl && c === ']') br--
      else if (c === '>' && br <= 0) break
    }
    if (j >= src.length) throw new Error(decl ? pickLocaleText('XML 声明未闭合', 'Unclosed XML declaration') : pickLocaleText('XML 标签未闭合', 'Unclosed XML tag'))
    const text = src.slice(i, j + 1)
    i = j + 1
    if (decl) { out.push({ kind: 'other', text, name: '' }); continue }
    const close = text.startsWith('</')
    const name = (/^<\/?\s*([^\s/>]+)/.exec(text)?.[1]) ?? ''
    out.push({ kind: close ? 'close' : text.endsWith('/>') ? 'self' : 'open', text, name })
  }
  return out
}

function formatXml(input: string): string {
  const src = input.replace(/^\uFEFF/, '').trim()
  if (!src) return ''
  if (!src.includes('<')) throw new Error(pickLocaleText('输入内容不包含有效的 XML 标签', 'Input contains no valid XML tags'))
  const toks = xmlTokens(src)
  const lines: string[] = []
  let depth = 0
  const pad = () => '  '.repeat(Math.max(0, depth))
  // The matching close of an open tag at i, or -1; also whether its direct content may sit on one line.
  const closeOf = (i: number): { end: number; inline: boolean } => {
    let d = 0
    let inline = true
    for (let k = i + 1; k < toks.length; k++) {
      const t = toks[k]
      if (t.kind === 'open') d++
      else if (t.kind === 'close') { if (d === 0) return { end: k, inline }; d-- }
      else if (d === 0 && t.kind === 'other') inline = false
      if ((t.kind === 'text' || t.kind === 'cdata') && t.text.includes('\n')) inline = false
    }
    return { end: -1, inline: false }
  }
  for (let i = 0; i < toks.length; i++) {
    const t = toks[i]
    if (t.kind === 'open') {
      const n = toks[i + 1]
      if (n?.kind === 'close') { lines.push(pad() + t.text + n.text); i++; continue }
      if ((n?.kind === 'text' || n?.kind === 'cdata') && !n.text.includes('\n') && toks[i + 2]?.kind === 'close') {
        lines.push(pad() + t.text + (n.kind === 'text' ? n.text.trim() : n.text) + toks[i + 2].text); i += 2; continue
      }
      const { end, inline } = closeOf(i)
      const direct: Tok[] = []
      for (let k = i + 1, d = 0; k < end; k++) {
        const x = toks[k]
        if (d === 0) direct.push(x)
        if (x.kind === 'open') d++
        else if (x.kind === 'close') d--
      }
      const mixed = direct.some((x) => x.kind === 'text') && direct.some((x) => x.kind === 'open' || x.kind === 'self')
      if (end > 0 && inline && mixed) { lines.push(pad() + toks.slice(i, end + 1).map((x) => x.text).join('')); i = end; continue }
      lines.push(pad() + t.text)
      depth++
    } else if (t.kind === 'close') {
      depth--
      lines.push(pad() + t.text)
    } else lines.push(pad() + (t.kind === 'text' ? t.text.trim() : t.text))
  }
  return lines.join('\n')
}

function sortLines(text: string, unique: boolean): string {
  const final = text.endsWith('\n')
  const body = final ? text.slice(0, -1) : text
  let lines = body.split('\n').map((l) => l.replace(/\r$/, ''))
  lines.sort((a, b) => (a < b ? -1 : a > b ? 1 : 0))
  if (unique) lines = lines.filter((l, i) => i === 0 || l !== lines[i - 1])
  return lines.join('\n') + (final ? '\n' : '')
}

export function transformText(op: TransformOp, text: string): string {
  switch (op) {
    case 'json':
    case 'json-sort': {
      const v = JSON.parse(text.replace(/^\uFEFF/, ''))
      checkDepth(v, 0)
      return JSON.stringify(op === 'json-sort' ? sortKeys(v) : v, null, 2)
    }
    case 'xml': return formatXml(text)
    case 'lines-sort': return sortLines(text, false)
    case 'lines-sort-unique': return sortLines(text, true)
    case 'trim-trailing':
      return text.split('\n').map((l) => (l.endsWith('\r') ? l.slice(0, -1).replace(/[ \t\u00a0\u3000]+$/, '') + '\r' : l.replace(/[ \t\u00a0\u3000]+$/, ''))).join('\n')
  }
}
