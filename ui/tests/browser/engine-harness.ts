// Loaded into chromium by tests/inpageEngine.test.ts: the whole engine module, loaded as the command layer loads it.
import { loadInPageEngine } from '../../src/core/api'

;(window as unknown as Record<string, unknown>).__engine = {
  run: async (name: string, args: unknown[]) => {
    try {
      const eng = (await loadInPageEngine()) as unknown as Record<string, (...a: unknown[]) => unknown>
      const out = await eng[name](...args)
      return { ok: out === undefined ? null : JSON.parse(JSON.stringify(out, (_k, v) => (v instanceof Uint8Array ? v.length : v))) }
    } catch (e) {
      return { error: e instanceof Error ? e.message : String(e) }
    }
  },
  // Puts a file (base64) into the page's own store, with a modification time when given.
  put: async (path: string, b64: string, modifiedMs?: number) => {
    const eng = (await loadInPageEngine()) as unknown as Record<string, (...a: unknown[]) => Promise<unknown>>
    await eng.writeRawBytesWeb(path, Uint8Array.from(atob(b64), (c) => c.charCodeAt(0)), false)
    if (modifiedMs) await eng.touchPathWeb(path, modifiedMs)
    return { ok: null }
  },
}
;(window as unknown as Record<string, unknown>).__engineReady = true
