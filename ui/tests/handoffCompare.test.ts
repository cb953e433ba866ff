import { afterEach, describe, expect, it, vi } from 'vitest'
import { prefetchTextReads, takeHandedCompare, takeTextReads } from '../src/views/textCompare/handoffReads'

type W = Record<string, unknown>
afterEach(() => { delete (window as unknown as W).__PARAVONIX_INTERNALS__ })

// A desktop channel whose reads answer with the path's text and whose linked compare answers (or fails) as told.
function channel(compare: () => Promise<unknown>) {
  const invoke = vi.fn(async (cmd: string, args: Record<string, unknown>, _key?: string, _links?: { tag?: string }) => {
    if (cmd === 'read_text_file_cmd') return { content: `text of ${args.path}` }
    if (cmd === 'diff_texts_cmd') return args.left === null ? compare() : { plain: [args.left, args.right] }
    return null
  })
  ;(window as unknown as W).__PARAVONIX_INTERNALS__ = { invoke, key: 'K' }
  return invoke
}

async function settle(reads: Map<string, Promise<{ content: string }>>) {
  for (const r of reads.values()) await r
}

describe('a pair handed to the window', () => {
  const options = { ignoreCase: false, unimportantRegexes: [] as string[] }

  it('sends its compare linked to its two reads, and the view takes it once for the same texts and options', async () => {
    const invoke = channel(async () => ({ handed: true }))
    prefetchTextReads(['/a', '/b'], options)
    const [readA, readB] = invoke.mock.calls
    expect(readA.slice(0, 4)).toEqual(['read_text_file_cmd', { path: '/a', encodingOverride: null, pdfPassword: null }, 'K', { tag: expect.any(String) }])
    const compare = invoke.mock.calls[2]
    expect(compare[0]).toBe('diff_texts_cmd')
    expect(compare[1]).toEqual({ left: null, right: null, options })
    expect(compare[3]).toEqual({ after: { left: readA[3]?.tag, right: readB[3]?.tag } })
    await settle(takeTextReads() as never)
    expect(await takeHandedCompare('text of /a', 'text of /b', { ...options })).toEqual({ handed: true })
    expect(takeHandedCompare('text of /a', 'text of /b', options)).toBeNull()
  })

  it('is dropped for other texts or options, and a compare the window could not start is asked for as usual', async () => {
    channel(async () => { throw 'resend' })
    prefetchTextReads(['/a', '/b'], options)
    expect(takeHandedCompare('text of /a', 'text of /b', options)).toBeNull() // the reads are not in yet
    await settle(takeTextReads() as never)
    expect(takeHandedCompare('text of /a', 'edited', options)).toBeNull()
    expect(takeHandedCompare('text of /a', 'text of /b', options)).toBeNull() // only the first compare could be it
    prefetchTextReads(['/a', '/b'], options)
    await settle(takeTextReads() as never)
    expect(takeHandedCompare('text of /a', 'text of /b', { ...options, ignoreCase: true })).toBeNull()
    prefetchTextReads(['/a', '/b'], options)
    await settle(takeTextReads() as never)
    expect(await takeHandedCompare('text of /a', 'text of /b', options)).toEqual({ plain: ['text of /a', 'text of /b'] })
  })

  it('reads alone without options, one path, or outside the desktop', async () => {
    const invoke = channel(async () => ({}))
    prefetchTextReads(['/a', '/a'], options)
    prefetchTextReads(['/a', '/b'])
    expect(invoke.mock.calls.map((c) => c[0])).toEqual(['read_text_file_cmd', 'read_text_file_cmd', 'read_text_file_cmd'])
    expect(invoke.mock.calls.every((c) => c[3] === undefined)).toBe(true)
    await settle(takeTextReads() as never)
    expect(takeHandedCompare('text of /a', 'text of /b', options)).toBeNull()
  })
})
