import type { TextDiffOptions, WhitespaceMode } from './types'

export const WHITESPACE_MODES: WhitespaceMode[] = ['exact', 'ignoreLeading', 'ignoreTrailing', 'ignoreChanges', 'ignoreAll']

export function baseOptions(wordLevelInline: boolean): TextDiffOptions {
  return {
    ignoreCase: false, whitespace: 'exact', ignoreBlankLines: false, ignoreLineEndings: true, ignoreComments: false,
    unimportantRegexes: [], algorithm: 'myers', computeInline: true, wordLevelInline, ignoreNumbers: false, detectMoved: true,
    movedMinLines: 3,
  }
}

const BOOL_KEYS = ['ignoreCase', 'ignoreBlankLines', 'ignoreComments', 'ignoreLineEndings', 'wordLevelInline', 'ignoreNumbers', 'detectMoved'] as const

// Stored defaults are outside input: each field is taken only when it has the right type and range.
export function optionsFromDefaults(defaults: unknown, wordLevelInline: boolean): TextDiffOptions {
  const o = baseOptions(wordLevelInline)
  if (!defaults || typeof defaults !== 'object' || Array.isArray(defaults)) return o
  const d = defaults as Record<string, unknown>
  for (const k of BOOL_KEYS) if (typeof d[k] === 'boolean') o[k] = d[k] as boolean
  const m = d.movedMinLines
  if (typeof m === 'number' && Number.isFinite(m) && m >= 1) o.movedMinLines = Math.min(20, Math.round(m))
  if (typeof d.whitespace === 'string' && (WHITESPACE_MODES as string[]).includes(d.whitespace)) o.whitespace = d.whitespace as WhitespaceMode
  if (d.algorithm === 'myers' || d.algorithm === 'patience') o.algorithm = d.algorithm
  o.computeInline = true
  return o
}

export function defaultsPayload(o: TextDiffOptions): Record<string, unknown> {
  return {
    ignoreCase: o.ignoreCase, whitespace: o.whitespace, ignoreBlankLines: o.ignoreBlankLines, ignoreLineEndings: o.ignoreLineEndings,
    ignoreComments: o.ignoreComments, wordLevelInline: o.wordLevelInline, ignoreNumbers: o.ignoreNumbers, algorithm: o.algorithm,
    detectMoved: o.detectMoved, movedMinLines: o.movedMinLines,
  }
}

export function patternList(field: string): string[] {
  return field.split('\n').map((x) => x.trim()).filter(Boolean)
}
