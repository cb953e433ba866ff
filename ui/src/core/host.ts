// Host detection and the raw channels; decided anew at every call, never cached.

/** `tag` names a call; `after` ({arg: tag}) takes, for arguments not known yet, the texts of named calls' answers. */
export interface CallLinks { tag?: string; after?: Record<string, string> }

export interface DesktopInternals {
  invoke: (cmd: string, args: Record<string, unknown>, key?: string, links?: CallLinks) => Promise<unknown>
  listen?: (event: string, handler: (payload: unknown) => void) => unknown
  key?: string
}

export interface HarmonyBridge {
  getPlatform: () => unknown
  [method: string]: unknown
}

type AnyWindow = Window & { __PARAVONIX_INTERNALS__?: unknown; __PARAVONIX_HARMONY__?: unknown }

function win(): AnyWindow | undefined {
  return typeof window !== 'undefined' ? (window as AnyWindow) : undefined
}

export function isDesktopHost(): boolean {
  const w = win()
  return !!w && '__PARAVONIX_INTERNALS__' in w
}

export function harmonyBridge(): HarmonyBridge | null {
  const b = win()?.__PARAVONIX_HARMONY__ as HarmonyBridge | undefined
  return b && typeof b === 'object' && typeof b.getPlatform === 'function' ? b : null
}

export function isHarmonyHost(): boolean {
  return harmonyBridge() !== null
}

function internals(): DesktopInternals {
  const i = win()?.__PARAVONIX_INTERNALS__ as DesktopInternals | undefined
  if (!i || typeof i.invoke !== 'function') throw new Error('Desktop command channel unavailable')
  return i
}

export function invokeCommand<T = unknown>(name: string, args: Record<string, unknown> = {}, links?: CallLinks): Promise<T> {
  try {
    const i = internals()
    return Promise.resolve(links ? i.invoke(name, args, i.key, links) : i.invoke(name, args, i.key)) as Promise<T>
  } catch (e) {
    return Promise.reject(e)
  }
}

/** Subscribes to a native event; resolves with an unsubscribe function. */
export async function listenDesktop(event: string, handler: (payload: unknown) => void): Promise<() => void> {
  const i = internals()
  if (typeof i.listen !== 'function') throw new Error('Desktop events unavailable')
  const r = await i.listen(event, handler)
  return typeof r === 'function' ? (r as () => void) : () => {}
}

export function callBridge(method: string, ...args: unknown[]): unknown {
  const b = harmonyBridge()
  const fn = b?.[method]
  if (typeof fn !== 'function') return undefined
  return (fn as (...a: unknown[]) => unknown).apply(b, args)
}

export function bridgeHas(method: string): boolean {
  return typeof harmonyBridge()?.[method] === 'function'
}

let distributionChannel = 'direct'
export function setDistributionChannel(ch: string | null | undefined): void {
  if (ch) distributionChannel = ch
}
export function isMacAppStore(): boolean {
  return distributionChannel === 'macAppStore'
}

export function newId(): string {
  const c = typeof crypto !== 'undefined' ? crypto : undefined
  if (c && typeof c.randomUUID === 'function') return c.randomUUID()
  if (c && typeof c.getRandomValues === 'function') {
    const b = c.getRandomValues(new Uint8Array(16))
    b[6] = (b[6] & 0x0f) | 0x40
    b[8] = (b[8] & 0x3f) | 0x80
    const h = Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('')
    return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`
  }
  let r = ''
  while (r.length < 8) r += Math.random().toString(36).slice(2)
  return `pv-${Date.now().toString(36)}-${r.slice(0, 8)}`
}

const CANCEL_WORDS = /\b(cancel|canceled|cancelled|user[ _-]*cancel|aborted)\b/i
export function isCancelError(e: unknown): boolean {
  const code = (e as { code?: unknown } | null)?.code
  if (code !== undefined && code !== null && ['13900042', '14000011'].includes(String(code))) return true
  const msg = e instanceof Error ? e.message : String(e ?? '')
  return CANCEL_WORDS.test(msg) || msg.includes('已取消') || msg.includes('用户取消')
}

function internalsCall(name: 'setTitle' | 'closeWindow', ...args: unknown[]): Promise<unknown> {
  const i = win()?.__PARAVONIX_INTERNALS__ as Record<string, unknown> | undefined
  const fn = i?.[name]
  if (typeof fn !== 'function') return Promise.resolve(null)
  try {
    return Promise.resolve((fn as (...a: unknown[]) => unknown).apply(i, args)).catch(() => null)
  } catch {
    return Promise.resolve(null)
  }
}
/** The main window's title on the desktop host; failures are ignored. */
export const setDesktopWindowTitle = (title: string) => internalsCall('setTitle', title)
/** Closes the main window once the page has let it go. */
export const closeDesktopWindow = () => internalsCall('closeWindow')
