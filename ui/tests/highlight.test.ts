import { describe, expect, it } from 'vitest'
import { baseName, countLines, detectLanguage, documentTextFileName, escapeHtml, formatBytes, highlightLine, isDocumentPath } from '../src/core/highlight'

// Strips the spans and undoes the escaping: what the reader sees must be the line itself.
const visible = (html: string) => html.replace(/<[^>]+>/g, '').replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"').replace(/&#39;/g, "'").replace(/&amp;/g, '&')

describe('language from a path', () => {
  it.each([
    ['Makefile', 'plaintext'], ['.gitignore', 'plaintext'], ['.env', 'ini'], ['.env.local', 'ini'], ['src/App.TSX', 'tsx'],
    ['C:\\x\\main.rs', 'rust'], ['a/b.c/readme', 'plaintext'], ['x.unknown', 'plaintext'], ['', 'plaintext'], ['dir/', 'plaintext'],
    ['page.htm', 'html'], ['Build.ps1', 'powershell'], ['run.CMD', 'batch'],
  ])('%s → %s', (p, lang) => expect(detectLanguage(p)).toBe(lang))
})

describe('one-line highlighting', () => {
  it('escapes everything, in every language', () => {
    const line = `<b a="1" b='2'>&amp; x</b> // "q"`
    for (const lang of ['plaintext', 'typescript', 'html', 'css', 'yaml', 'toml', 'ini', 'markdown', 'shell', 'batch', 'json', 'python', 'sql', 'cpp']) {
      const html = highlightLine(line, lang)
      expect(html).not.toMatch(/<(?!\/?span)/)
      expect(visible(html), lang).toBe(line)
    }
    expect(highlightLine('', 'typescript')).toBe('')
    expect(highlightLine('<b>', 'plaintext')).toBe('&lt;b&gt;')
    expect(escapeHtml(`&<>"'`)).toBe('&amp;&lt;&gt;&quot;&#39;')
  })

  it('keeps a // inside a string out of the comment', () => {
    const html = highlightLine('const u = "http://x" // note', 'typescript')
    expect(html).toContain('<span class="tok-str">&quot;http://x&quot;</span>')
    expect(html).toContain('<span class="tok-comment">// note</span>')
    expect(html).toContain('<span class="tok-kw">const</span>')
  })

  it('splits a YAML comment only after a blank', () => {
    expect(highlightLine('color: a#b', 'yaml')).not.toContain('tok-comment')
    expect(highlightLine('color: red # why', 'yaml')).toContain('<span class="tok-comment"># why</span>')
    expect(highlightLine('key: "a # b"', 'yaml')).not.toContain('tok-comment')
  })

  it('compares keywords the way each language does', () => {
    expect(highlightLine('select 1 from t', 'sql')).toContain('<span class="tok-kw">select</span>')
    expect(highlightLine('echo off', 'batch')).toContain('<span class="tok-kw">echo</span>')
    expect(highlightLine('ECHO hi', 'shell')).not.toContain('tok-kw')
    expect(highlightLine('Function f', 'powershell')).toContain('<span class="tok-kw">Function</span>')
  })

  it('colours keys, sections, tags and markdown', () => {
    expect(highlightLine('[server]', 'toml')).toBe('<span class="tok-kw">[server]</span>')
    expect(highlightLine('export PORT=80', 'ini')).toContain('<span class="tok-key">PORT</span>')
    expect(highlightLine('  "name": "x",', 'json')).toContain('<span class="tok-key">&quot;name&quot;</span>')
    expect(highlightLine('<div class="a">', 'html')).toContain('<span class="tok-key">class</span>')
    expect(highlightLine('# Title', 'markdown')).toBe('<span class="tok-kw"># Title</span>')
    expect(highlightLine('  color: #fff !important;', 'css')).toContain('<span class="tok-num">#fff</span>')
  })
})

describe('display formatting', () => {
  it('formats sizes, names and line counts', () => {
    expect(formatBytes(1023)).toBe('1023 B')
    expect(formatBytes(1536)).toBe('1.5 KB')
    expect(formatBytes(5 * 1048576)).toBe('5.00 MB')
    expect(formatBytes(3 * 1073741824)).toBe('3.00 GB')
    expect(baseName('/a/b/')).toBe('b')
    expect(baseName('C:\\x\\y.txt')).toBe('y.txt')
    expect(countLines('')).toBe(0)
    expect(countLines('a\nb\n')).toBe(3)
  })

  it('knows document names', () => {
    expect(isDocumentPath('/x/Report.DOCX')).toBe(true)
    expect(isDocumentPath('/x/notes.txt')).toBe(false)
    expect(documentTextFileName('/x/Report.PDF')).toBe('Report.txt')
    expect(documentTextFileName('.pdf')).toBe('document.txt')
  })
})
