import { describe, expect, it } from 'vitest'
import { formatMaskText, parseMaskText } from '../src/core/folderMasks'

describe('folder mask text', () => {
  it.each([
    ['*.md; *.md ,-build,  - build\n', true, ['*.md'], ['.git', '.DS_Store', 'Thumbs.db', 'build']],
    [';;, ,', true, [], ['.git', '.DS_Store', 'Thumbs.db']],
    ['-.git;-;*.ts', true, ['*.ts'], ['.git', '.DS_Store', 'Thumbs.db']],
    ['a b;-node_modules', false, ['a b'], ['node_modules']],
  ])('%j (defaults %s)', (text, defaults, inc, exc) => {
    expect(parseMaskText(text, defaults)).toEqual({ includeMasks: inc, excludeMasks: exc })
  })

  it('formats a preset so that parsing it gives the lists back', () => {
    const lists = { includeMasks: ['*.c', '*.h'], excludeMasks: ['.git', '.DS_Store', 'Thumbs.db', 'out'] }
    const text = formatMaskText(lists)
    expect(text).toBe('*.c;*.h;-out')
    expect(parseMaskText(text)).toEqual(lists)
    expect(formatMaskText(lists, false)).toBe('*.c;*.h;-.git;-.DS_Store;-Thumbs.db;-out')
  })
})
