// A remote folder compare on the desktop host passes the native side's progress events to the view's hooks: only
// those of its own roots, and none after its answer.
import { describe, expect, it, vi } from 'vitest'

const listeners = new Map<string, (p: unknown) => void>()
let finish: ((v: unknown) => void) | null = null
const invoked: string[] = []
vi.mock('../src/core/host', async (orig) => ({
  ...(await orig<typeof import('../src/core/host')>()),
  isDesktopHost: () => true,
  isHarmonyHost: () => false,
  listenDesktop: async (event: string, h: (p: unknown) => void) => { listeners.set(event, h); return () => listeners.delete(event) },
  invokeCommand: (cmd: string) => {
    invoked.push(cmd)
    return cmd === 'compare_folders_cmd' ? new Promise((r) => { finish = r }) : Promise.reject(new Error(cmd))
  },
}))

describe('remote folder compare progress', () => {
  it('follows its own events and stops listening at the answer', async () => {
    const { compareFolders, FOLDER_COMPARE_PROGRESS_EVENT } = await import('../src/core/api')
    const seen: string[] = []
    const run = compareFolders('/home/a', 'remote://dav/copy', {}, {
      onScanProgress: (count) => seen.push(`scan ${count}`),
      onProgress: (done, total, current) => seen.push(`compare ${done}/${total} ${current}`),
    })
    await vi.waitFor(() => expect(finish).not.toBeNull(), { timeout: 20_000 })
    const send = listeners.get(FOLDER_COMPARE_PROGRESS_EVENT)!
    const own = { leftRoot: '/home/a', rightRoot: 'remote://dav/copy' }
    send({ ...own, phase: 'scan', found: 8 })
    send({ leftRoot: '/home/b', rightRoot: 'remote://dav/copy', phase: 'scan', found: 99 })
    send({ ...own, phase: 'scan', found: 16 })
    send({ ...own, phase: 'compare', done: 3, total: 8, current: 'a/b/c.txt' })
    send({ ...own, phase: 'compare', done: 'x', total: 8 })
    send(null)
    send({ ...own, phase: 'compare', done: 8, total: 8 })
    finish!({ entries: [] })
    expect(await run).toEqual({ entries: [] })
    expect(seen).toEqual(['scan 8', 'scan 16', 'compare 3/8 a/b/c.txt', 'compare 8/8 '])
    expect(listeners.has(FOLDER_COMPARE_PROGRESS_EVENT)).toBe(false)
  })

  it('does not listen for two local folders', async () => {
    const { compareFolders, FOLDER_COMPARE_PROGRESS_EVENT } = await import('../src/core/api')
    finish = null
    const run = compareFolders('/home/a', '/home/b', {}, { onScanProgress: () => {} })
    await vi.waitFor(() => expect(finish).not.toBeNull(), { timeout: 20_000 })
    expect(listeners.has(FOLDER_COMPARE_PROGRESS_EVENT)).toBe(false)
    finish!({})
    await run
    expect(invoked.filter((c) => c === 'compare_folders_cmd')).toHaveLength(2)
  })
})
