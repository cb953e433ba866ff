// One-line syntax colouring. Works token by token on the raw text and escapes every piece, so
// markup in the source can never reach the page unescaped.
import { escapeHtml } from './escapeHtml'

const extTable: Record<string, string> = {}
const langExts: Array<[string, string[]]> = [
  ['rust', ['rs']], ['arkts', ['ets']], ['typescript', ['ts', 'mts', 'cts']], ['tsx', ['tsx']],
  ['javascript', ['js', 'mjs', 'cjs']], ['jsx', ['jsx']], ['vue', ['vue']], ['html', ['html', 'htm']],
  ['xml', ['xml', 'svg', 'plist', 'csproj', 'xaml']], ['css', ['css']], ['scss', ['scss']], ['less', ['less']],
  ['json', ['json', 'jsonc', 'json5']], ['yaml', ['yml', 'yaml']], ['toml', ['toml']],
  ['ini', ['ini', 'conf', 'cfg', 'env', 'properties']], ['python', ['py', 'pyw']], ['java', ['java']],
  ['kotlin', ['kt', 'kts']], ['swift', ['swift']], ['csharp', ['cs']], ['go', ['go']],
  ['cpp', ['c', 'cpp', 'cc', 'cxx', 'h', 'hpp', 'hh']], ['sql', ['sql']], ['markdown', ['md', 'markdown']],
  ['shell', ['sh', 'bash', 'zsh']], ['powershell', ['ps1', 'psm1']], ['batch', ['bat', 'cmd']],
]
for (const [lang, exts] of langExts) for (const e of exts) extTable[e] = lang

const w = (s: string) => new Set(s.split(/[\s,]+/).filter(Boolean))
const tsWords = 'export import from as default interface type enum namespace const let var function async await return yield if else for of in while do switch case break continue new class extends implements super this constructor throw try catch finally typeof instanceof keyof readonly public private protected static abstract override declare satisfies true false null undefined void never unknown any'
const keywords: Record<string, Set<string>> = {
  typescript: w(tsWords),
  arkts: w(tsWords + ' struct build aboutToAppear aboutToDisappear onPageShow onPageHide onBackPress ForEach LazyForEach Resource'),
  javascript: w('export import from as default const let var function async await return yield if else for of in while do switch case break continue new class extends super this throw try catch finally typeof instanceof static true false null undefined void'),
  rust: w('fn let mut pub struct enum impl trait match if else for in while loop break continue return use mod as async await const static where type crate super self Self ref move unsafe extern dyn Ok Err Some None true false'),
  python: w('def class import from as return if elif else for while break continue in is not and or try except finally with yield async await lambda global nonlocal assert del match case True False None pass raise self'),
  java: w('public private protected class interface enum record extends implements static final abstract synchronized volatile transient void return if else for while do switch case default break continue new this super try catch finally throw throws import package instanceof var true false null'),
  csharp: w('public private protected internal class struct record interface enum namespace using static readonly const virtual override abstract sealed partial async await var void return yield if else for foreach in while do switch case default break continue new this base try catch finally throw is as ref out params get set init where select from true false null string int long bool double decimal object'),
  kotlin: w('package import fun val var class interface object data sealed enum open abstract override private protected public internal companion suspend inline lateinit const typealias return if else when for in while do break continue try catch finally throw is as this super by where true false null Unit Any Nothing'),
  swift: w('import func let var class struct enum protocol extension actor typealias associatedtype init deinit subscript static public private fileprivate internal open final override mutating async await throws rethrows try catch throw defer guard if else switch case default for in while repeat break continue return where self Self super is as some any true false nil'),
  go: w('func package import type struct interface var const if else for range break continue return go defer select case default switch chan map fallthrough goto true false nil iota'),
  cpp: w('int long short unsigned signed float double char void bool size_t auto const constexpr static extern inline struct class enum union namespace using typedef template typename return if else for while do switch case default break continue new delete try catch throw public private protected virtual override final noexcept explicit nullptr this true false include'),
  sql: w('SELECT FROM WHERE JOIN LEFT RIGHT INNER OUTER FULL CROSS ON GROUP BY HAVING ORDER ASC DESC LIMIT OFFSET INSERT INTO VALUES UPDATE SET DELETE CREATE TABLE INDEX VIEW ALTER DROP AS AND OR NOT IN IS NULL LIKE BETWEEN EXISTS CASE WHEN THEN ELSE END UNION ALL DISTINCT COUNT SUM AVG MIN MAX PRIMARY KEY FOREIGN REFERENCES DEFAULT BEGIN COMMIT ROLLBACK TRUE FALSE'),
  shell: w('if then else elif fi for in do done while until case esac function return export local readonly declare unset set shift exit echo printf cd pwd source exec eval trap true false'),
  powershell: w('function filter param begin process end if elseif else switch for foreach in while do until break continue return try catch finally throw class enum using exit true false null'),
  batch: w('ECHO SET SETLOCAL ENDLOCAL IF ELSE EXIST DEFINED NOT EQU NEQ LSS LEQ GTR GEQ FOR IN DO GOTO CALL EXIT PAUSE REM OFF ON SHIFT START CD DIR COPY DEL MKDIR RMDIR'),
}
keywords.tsx = keywords.typescript
keywords.jsx = keywords.typescript

export { escapeHtml }

const span = (cls: string, raw: string) => (raw ? `<span class="tok-${cls}">${escapeHtml(raw)}</span>` : '')

export function baseName(path: string | null | undefined): string {
  if (!path) return ''
  const trimmed = path.replace(/[/\\]+$/, '')
  const i = Math.max(trimmed.lastIndexOf('/'), trimmed.lastIndexOf('\\'))
  const part = trimmed.slice(i + 1)
  return part || path.trim()
}

export function detectLanguage(path: string | null | undefined): string {
  const name = baseName(path ?? '').toLowerCase()
  if (!name) return 'plaintext'
  if (name === '.env' || name.startsWith('.env.')) return 'ini'
  const dot = name.lastIndexOf('.')
  if (dot <= 0) return 'plaintext'
  return extTable[name.slice(dot + 1)] ?? 'plaintext'
}
export const languageForPath = detectLanguage

type Rule = [RegExp, string | ((m: string) => string)]

// Scans with sticky rules; unmatched characters pass through escaped.
function scan(line: string, rules: Rule[]): string {
  let out = ''
  let plain = ''
  let i = 0
  outer: while (i < line.length) {
    for (const [re, cls] of rules) {
      re.lastIndex = i
      const m = re.exec(line)
      if (m && m[0].length > 0) {
        out += escapeHtml(plain)
        plain = ''
        out += typeof cls === 'function' ? cls(m[0]) : span(cls, m[0])
        i += m[0].length
        continue outer
      }
    }
    plain += line[i]
    i++
  }
  return out + escapeHtml(plain)
}

const NUM = /(?<![\w.])(?:0[xX][0-9a-fA-F_]+|\d[\d_]*(?:\.\d+)?(?:[eE][+-]?\d+)?)\b/y
const DQ = /"(?:[^"\\]|\\.)*"?/y
const SQ = /'(?:[^'\\]|\\.)*'?/y
const BQ = /`(?:[^`\\]|\\.)*`?/y

function wordRule(set: Set<string>, norm: (s: string) => string = (s) => s): Rule {
  return [/[A-Za-z_$][\w$]*/y, (m) => (set.has(norm(m)) ? span('kw', m) : escapeHtml(m))]
}

function splitTrailingComment(line: string, markers: string): [string, string] {
  let dq = false
  let sq = false
  for (let i = 0; i < line.length; i++) {
    const c = line[i]
    if (c === '"' && !sq) dq = !dq
    else if (c === "'" && !dq) sq = !sq
    else if (!dq && !sq && markers.includes(c) && (i === 0 || /\s/.test(line[i - 1]))) return [line.slice(0, i), line.slice(i)]
  }
  return [line, '']
}

function scalar(text: string, yaml: boolean): string {
  const words = yaml ? /^(true|false|null|yes|no|on|off)$/i : /^(true|false)$/i
  const rules: Rule[] = [
    [DQ, 'str'], [SQ, 'str'],
    [/(?<![\w.])(?:0x[0-9a-fA-F]+|\d{4}-\d{2}-\d{2}(?:[T ]\d{2}:\d{2}(?::\d{2}(?:\.\d+)?)?(?:Z|[+-]\d{2}:?\d{2})?)?|[+-]?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?)(?![\w.])/y, 'num'],
    [/[A-Za-z_][\w-]*/y, (m) => (words.test(m) ? span('kw', m) : escapeHtml(m))],
  ]
  if (yaml) rules.unshift([/!![\w-]+|[&*][\w-]+/y, 'kw'])
  return scan(text, rules)
}

function markup(line: string, vue: boolean): string {
  if (vue && line.trimStart().startsWith('//')) return span('comment', line)
  return scan(line, [
    [/<!--[\s\S]*?(?:-->|$)/y, 'comment'],
    [/<\/?[A-Za-z_?!:][\w.:-]*(?:\s+[^<>]*?)?\/?>/y, (tag) => {
      const m = /^(<\/?[A-Za-z_?!:][\w.:-]*)([\s\S]*?)(\/?>)$/.exec(tag)
      if (!m || !m[2].trim()) return span('kw', tag)
      const attrs = scan(m[2], [[DQ, 'str'], [SQ, 'str'], [/[\w:.@#-]+(?==)/y, 'key']])
      return span('kw', m[1]) + attrs + span('kw', m[3])
    }],
  ])
}

function css(line: string): string {
  const ts = line.trimStart()
  if (ts.startsWith('/*') || ts.startsWith('*/') || ts.startsWith('//') || /^\*(\s|$)/.test(ts)) return span('comment', line)
  const common: Rule[] = [
    [/\/\*[\s\S]*?(?:\*\/|$)/y, 'comment'], [DQ, 'str'], [SQ, 'str'],
    [/#[0-9a-fA-F]{3,8}\b/y, 'num'], [/!important\b/y, 'kw'], [/(?:--|\$|@)[\w-]+/y, 'key'],
  ]
  const decl = /^(\s*)((?:--|\$|@)?[\w-]+)(\s*:)(.*)$/.exec(line)
  if (decl && !line.includes('{') && !/^@?(media|supports)/.test(decl[2])) {
    const value = scan(decl[4], [
      ...common,
      [/(?<=^|[\s:(,])-?\d*\.?\d+(?:px|rem|em|vh|vw|vmin|vmax|%|ms|s|deg|rad|fr|ch|pt)?(?![\w-])/y, 'num'],
    ])
    return escapeHtml(decl[1]) + span('key', decl[2]) + escapeHtml(decl[3]) + value
  }
  return scan(line, [[/@[\w-]+/y, 'kw'], ...common, [/(?:::?|[.#])[A-Za-z_-][\w-]*/y, 'kw']])
}

function yamlLine(line: string): string {
  const ts = line.trim()
  if (ts.startsWith('#')) return span('comment', line)
  if (ts === '---' || ts === '...') return span('kw', line)
  const [body, comment] = splitTrailingComment(line, '#')
  let m = /^(\s*)(- )?([^\s:#][^:]*?)(:)(\s.*|$)/.exec(body)
  let out: string
  if (m) {
    out = escapeHtml(m[1]) + (m[2] ? span('kw', '-') + ' ' : '') + span('key', m[3]) + escapeHtml(m[4]) + scalar(m[5], true)
  } else if ((m = /^(\s*)(-)(\s.*|$)/.exec(body))) {
    out = escapeHtml(m[1]) + span('kw', m[2]) + scalar(m[3], true)
  } else {
    out = scalar(body, true)
  }
  return out + span('comment', comment)
}

function iniLine(line: string, toml: boolean): string {
  const ts = line.trim()
  if (ts.startsWith('#') || (!toml && ts.startsWith(';'))) return span('comment', line)
  const [body, comment] = splitTrailingComment(line, toml ? '#' : '#;')
  let out: string
  let m: RegExpExecArray | null
  if ((m = /^(\s*)(\[[^\]]*\])(.*)$/.exec(body))) out = escapeHtml(m[1]) + span('kw', m[2]) + escapeHtml(m[3])
  else if ((m = /^(\s*)(export\s+)?([\w./-]+)(\s*=)(.*)$/.exec(body))) {
    out = escapeHtml(m[1]) + (m[2] ? span('kw', m[2].trimEnd()) + escapeHtml(m[2].slice(m[2].trimEnd().length)) : '') +
      span('key', m[3]) + escapeHtml(m[4]) + scalar(m[5], false)
  } else out = escapeHtml(body)
  return out + span('comment', comment)
}

function markdown(line: string): string {
  if (/^\s{0,3}#{1,6}\s/.test(line)) return span('kw', line)
  if (/^\s*(```|~~~)/.test(line) || /^\s*>/.test(line)) return span('comment', line)
  if (/^\s*([-*_])(\s*\1){2,}\s*$/.test(line)) return span('comment', line)
  let prefix = ''
  const lm = /^(\s*)((?:[-*+]|\d+\.)\s(?:\[[ xX]\]\s)?)/.exec(line)
  let rest = line
  if (lm) {
    prefix = escapeHtml(lm[1]) + span('kw', lm[2])
    rest = line.slice(lm[0].length)
  }
  return prefix + scan(rest, [
    [/`[^`]*`/y, 'str'],
    [/\[[^\]]*\]\([^)]*\)/y, (m) => {
      const k = m.indexOf('](')
      return span('key', m.slice(0, k + 1)) + span('str', m.slice(k + 1))
    }],
    [/\*\*[^*]+\*\*|__[^_]+__/y, 'key'],
  ])
}

function shellLike(line: string, lang: string): string {
  const ts = line.trimStart()
  const set = keywords[lang]
  if (lang === 'batch') {
    if (/^(rem\b|::)/i.test(ts)) return span('comment', line)
  } else if (ts.startsWith('#')) return span('comment', line)
  const [body, comment] = lang === 'batch' ? [line, ''] : splitTrailingComment(line, '#')
  const norm = lang === 'batch' ? (s: string) => s.toUpperCase() : lang === 'powershell' ? (s: string) => s.toLowerCase() : (s: string) => s
  return scan(body, [
    [DQ, 'str'], [/'[^']*'?/y, 'str'], [BQ, 'str'],
    [/\$\{[^}]*\}?|\$[A-Za-z_]\w*|\$[0-9@*?#!-]|%[A-Za-z_]\w*%/y, 'key'],
    [NUM, 'num'],
    [/[A-Za-z_][\w-]*/y, (m) => (set.has(norm(m)) ? span('kw', m) : escapeHtml(m))],
  ]) + span('comment', comment)
}

function jsonLine(line: string): string {
  if (line.trimStart().startsWith('//')) return span('comment', line)
  return scan(line, [
    [/"(?:[^"\\]|\\.)*"(?=\s*:)/y, 'key'],
    [/(?<=:\s*)"(?:[^"\\]|\\.)*"?/y, 'str'],
    [/\b(?:true|false|null)\b/y, 'kw'],
    [/(?<=:\s*)-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?/y, 'num'],
  ])
}

function codeLine(line: string, lang: string): string {
  const set = keywords[lang]
  const ts = line.trimStart()
  if (lang === 'python') {
    if (ts.startsWith('#')) return span('comment', line)
    return scan(line, [[DQ, 'str'], [SQ, 'str'], [/#.*/y, 'comment'], [/@[\w.]+/y, 'key'], [NUM, 'num'], wordRule(set)])
  }
  if (lang === 'sql') {
    if (ts.startsWith('--')) return span('comment', line)
    return scan(line, [[SQ, 'str'], [DQ, 'str'], [/--.*/y, 'comment'], [NUM, 'num'], wordRule(set, (s) => s.toUpperCase())])
  }
  if (ts.startsWith('//') || ts.startsWith('/*') || ts.startsWith('*/')) return span('comment', line)
  return scan(line, [
    [DQ, 'str'], [SQ, 'str'], [BQ, 'str'],
    [/\/\/.*/y, 'comment'], [/\/\*[\s\S]*?(?:\*\/|$)/y, 'comment'],
    [/@[A-Za-z_]\w*/y, 'key'],
    [/#\s*(?:include|define|ifdef|ifndef|endif|pragma|if|else|elif|region|endregion)\b/y, 'key'],
    [NUM, 'num'], wordRule(set),
  ])
}

export function highlightLine(line: string, language: string): string {
  if (!line || language === 'plaintext') return escapeHtml(line ?? '')
  switch (language) {
    case 'html': case 'xml': case 'svg': return markup(line, false)
    case 'vue': return markup(line, true)
    case 'css': case 'scss': case 'less': return css(line)
    case 'yaml': return yamlLine(line)
    case 'toml': return iniLine(line, true)
    case 'ini': case 'conf': case 'env': return iniLine(line, false)
    case 'markdown': return markdown(line)
    case 'shell': case 'powershell': case 'batch': return shellLike(line, language)
    case 'json': return jsonLine(line)
    default:
      return keywords[language] ? codeLine(line, language) : escapeHtml(line)
  }
}

export function formatBytes(n: number | null | undefined): string {
  if (n === null || n === undefined || Number.isNaN(n)) return ''
  if (n < 1024) return `${n} B`
  if (n < 1048576) return `${(n / 1024).toFixed(1)} KB`
  if (n < 1073741824) return `${(n / 1048576).toFixed(2)} MB`
  return `${(n / 1073741824).toFixed(2)} GB`
}

const p2 = (v: number) => String(v).padStart(2, '0')
export function formatDateTime(time: string | number | Date | null | undefined): string {
  if (time === null || time === undefined || time === '') return ''
  const d = new Date(time)
  if (Number.isNaN(d.getTime())) return ''
  return `${d.getFullYear()}-${p2(d.getMonth() + 1)}-${p2(d.getDate())} ${p2(d.getHours())}:${p2(d.getMinutes())}:${p2(d.getSeconds())}`
}

export function countLines(text: string | null | undefined): number {
  if (!text) return 0
  let n = 1
  for (let i = text.indexOf('\n'); i >= 0; i = text.indexOf('\n', i + 1)) n++
  return n
}

const documentExts = new Set(['docx', 'docm', 'dotx', 'dotm', 'doc', 'dot', 'odt', 'ott', 'pptx', 'pptm', 'potx', 'ppt', 'pps', 'pot', 'odp', 'otp', 'rtf', 'pdf'])
export function isDocumentPath(path: string): boolean {
  const name = baseName(path).toLowerCase()
  const dot = name.lastIndexOf('.')
  return dot >= 0 && documentExts.has(name.slice(dot + 1))
}
export function documentTextFileName(path: string): string {
  const name = baseName(path)
  const dot = name.lastIndexOf('.')
  const stem = dot >= 0 && documentExts.has(name.slice(dot + 1).toLowerCase()) ? name.slice(0, dot) : name
  return (stem || 'document') + '.txt'
}
