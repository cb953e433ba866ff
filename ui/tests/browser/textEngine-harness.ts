// Exposes the in-page text diff to a benchmark driving chromium.
import { diffTextsWeb, type TextDiffOptions } from '../../src/engine/textDiff'

declare global {
  interface Window {
    __textEngine: { diff: (left: string, right: string, options: TextDiffOptions) => { ms: number; stats: unknown; approximate: boolean } }
    __textEngineReady: boolean
  }
}

window.__textEngine = {
  diff(left, right, options) {
    const t0 = performance.now()
    const r = diffTextsWeb(left, right, options)
    return { ms: performance.now() - t0, stats: r.stats, approximate: !!r.approximate }
  },
}
window.__textEngineReady = true
