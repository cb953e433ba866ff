// The one-click download shows the native side's real progress, one value per report.
import { describe, expect, it, vi } from 'vitest'

const listeners = new Map<string, (p: unknown) => void>()
let finish: ((v: unknown) => void) | null = null
vi.mock('../src/core/host', async (orig) => ({
  ...(await orig<typeof import('../src/core/host')>()),
  isDesktopHost: () => true,
  isHarmonyHost: () => false,
  listenDesktop: async (event: string, h: (p: unknown) => void) => { listeners.set(event, h); return () => listeners.delete(event) },
  invokeCommand: (cmd: string) => (cmd === 'download_update_cmd' ? new Promise((r) => { finish = r }) : Promise.reject(new Error(cmd))),
}))

describe('update download progress', () => {
  it('follows each reported chunk and clears at the end', async () => {
    const { createAppState } = await import('../src/app/appState')
    const { useUpdates, UPDATE_PROGRESS_EVENT } = await import('../src/app/useUpdates')
    const state = createAppState()
    state.appInfo.value = { portable: false } as never
    const toasts: string[] = []
    const u = useUpdates(state, (msg: string) => { toasts.push(msg) }, async () => {})
    u.offer.value = { hasUpdate: true, latestVersion: '9.0.0' } as never
    const run = u.installOffer()
    await vi.waitFor(() => expect(listeners.has(UPDATE_PROGRESS_EVENT) && finish !== null).toBe(true), { timeout: 30000 })
    expect(u.progressText.value).toMatch(/\(0%\)/)
    const shown: string[] = []
    for (const [downloaded, total] of [[0, 400], [100, 400], [300, 400], [400, 400], [2048, null]] as const) {
      listeners.get(UPDATE_PROGRESS_EVENT)!({ downloaded, total })
      shown.push(u.progressText.value.match(/\((\d+)%\)/)![1])
    }
    expect(shown).toEqual(['0', '25', '75', '100', '50'])
    finish!({ installed: true, version: '9.0.0', path: '/home/u/Downloads/app_9.0.0_amd64 (1).deb', fallbackReason: '' })
    await run
    // The words say what was done: verified and saved there, not installed.
    expect(toasts.at(-1)).toContain('/home/u/Downloads/app_9.0.0_amd64 (1).deb')
    expect(toasts.at(-1)).not.toMatch(/install/i)
    expect(u.progressText.value).toBe('')
    expect(listeners.has(UPDATE_PROGRESS_EVENT)).toBe(false)
  }, 60000)
})
