// Update checks, the offer, the one-click download, the privacy notice and the opt-in usage ping.
import { onBeforeUnmount, ref } from 'vue'
import { invokeCommand, isDesktopHost, listenDesktop } from '../core/host'
import * as api from '../core/api'
import { currentLocale, translate as t } from '../i18n'
import type { AppPreferences } from '../core/types'
import { BUILTIN_VERSION, type AppState } from './appState'
import { errText } from './useToasts'
import {
  cleanNativeResult, deviceId, installPercent, PING_ENDPOINT, PRODUCT_PAGE, pingRecord, setUsagePingOptOut,
  shouldOffer, type UpdateCheckResult,
} from './updateLogic'
import { checkForUpdatesWeb } from './webUpdateCheck'

type Notify = (msg: string, level?: string) => void
type SavePrefs = (p: AppPreferences, silent?: boolean) => Promise<void>

function storage(): Storage | null {
  try { return window.localStorage } catch { return null }
}

export const UPDATE_PROGRESS_EVENT = 'paravonix://update-download-progress'

export function useUpdates(state: AppState, notify: Notify, savePreferences: SavePrefs) {
  const { harmony, appStore, prefs, policy, appInfo, storeLoaded } = state
  const offer = ref<UpdateCheckResult | null>(null)
  const running = ref(false)
  const installing = ref(false)
  const progressText = ref('')
  let scheduled: ReturnType<typeof setTimeout> | null = null
  let unmounted = false
  const disabledByPolicy = () => policy.value?.disableUpdateChecks === true
  const endpoint = () => (typeof policy.value?.updateEndpointUrl === 'string' ? policy.value.updateEndpointUrl as string : null)

  async function checkForUpdates(current: string, channel: string, customEndpoint: string | null): Promise<UpdateCheckResult> {
    if (!isDesktopHost()) return checkForUpdatesWeb(current, channel, 8000, customEndpoint)
    const r = await invokeCommand<UpdateCheckResult>('check_for_update_cmd', { channel, customEndpoint })
    return cleanNativeResult(r, customEndpoint)
  }

  function schedule(ms: number, retry: boolean) {
    if (scheduled) clearTimeout(scheduled)
    scheduled = setTimeout(() => { scheduled = null; if (!unmounted) void runUpdateCheck(false, retry) }, ms)
  }

  async function runUpdateCheck(manual: boolean, retry = !manual) {
    if (harmony || appStore.value || disabledByPolicy() || running.value) return
    running.value = true
    const current = appInfo.value?.version || BUILTIN_VERSION
    try {
      const r = await checkForUpdates(current, prefs.value.updateChannel === 'beta' ? 'beta' : 'stable', endpoint())
      if (r.hasUpdate) {
        if (shouldOffer(r, manual, prefs.value.skippedUpdateVersion)) offer.value = r
      } else if (manual) {
        offer.value = null
        notify(`${t('updateUpToDate')} (v${current})`, 'success')
      }
    } catch {
      if (manual) notify(t('updateCheckFailed'), 'info')
      else if (retry && !unmounted) schedule(12000, false)
    } finally {
      running.value = false
    }
  }

  async function acknowledgePrivacy(disable: boolean) {
    const off = appStore.value || disable
    await savePreferences({ ...prefs.value, desktopPrivacyAck: true, checkUpdates: off ? false : prefs.value.checkUpdates }, true)
    if (appStore.value) return
    if (disable) {
      if (scheduled) { clearTimeout(scheduled); scheduled = null }
      notify(t('disabledUpdateToast'), 'info')
    } else if (prefs.value.checkUpdates !== false) {
      schedule(1200, true)
    }
  }

  function openRelease() {
    void api.openExternalLink(offer.value?.releaseUrl || PRODUCT_PAGE).catch((e) => notify(errText(e), 'error'))
  }
  function openAsset() {
    const o = offer.value
    void api.openExternalLink(o?.assetUrl || o?.releaseUrl || PRODUCT_PAGE).catch((e) => notify(errText(e), 'error'))
  }
  async function skipOffer() {
    const v = offer.value?.latestVersion ?? ''
    offer.value = null
    await savePreferences({ ...prefs.value, skippedUpdateVersion: v }, true).catch(() => undefined)
  }

  // The native side downloads the signed package into the Downloads folder and shows it; nothing downloaded is run.
  async function installOffer() {
    if (installing.value || !offer.value) return
    if (!isDesktopHost() || appInfo.value?.portable) {
      notify(t('updateFallbackOpeningPage'), 'info')
      openRelease()
      return
    }
    installing.value = true
    progressText.value = t('updateDownloading', { pct: 0 })
    // The native download reports its bytes as they arrive.
    const off = await listenDesktop(UPDATE_PROGRESS_EVENT, (p) => {
      const { downloaded, total } = (p ?? {}) as { downloaded?: unknown; total?: unknown }
      if (!installing.value || typeof downloaded !== 'number') return
      progressText.value = t('updateDownloading', { pct: installPercent(downloaded, typeof total === 'number' ? total : null) })
    }).catch(() => () => {})
    try {
      const out = await invokeCommand<{ installed: boolean; version: string; path?: string; fallbackReason: string }>('download_update_cmd', {
        channel: prefs.value.updateChannel === 'beta' ? 'beta' : 'stable', customEndpoint: endpoint(),
      })
      if (out.installed) {
        // The native side verifies the package and saves it; it installs nothing, so the words say where it is.
        const version = out.version || offer.value.latestVersion
        notify(out.path ? t('updateSavedToast', { version, path: out.path }) : t('updateInstalledToast', { version }), 'success')
        offer.value = null
      } else {
        notify(t('updateFallbackOpeningPage'), 'info')
        openRelease()
      }
    } catch {
      notify(t('updateFallbackOpeningPage'), 'info')
      openRelease()
    } finally {
      off()
      installing.value = false
      progressText.value = ''
    }
  }

  // ---- usage ping
  let pingTimers: ReturnType<typeof setTimeout>[] = []
  const pingGate = () => !harmony && !appStore.value && prefs.value.desktopPrivacyAck === true &&
    prefs.value.allowAnonymousTelemetry === true && !disabledByPolicy()

  function syncOptOut() {
    if (harmony || appStore.value) return
    setUsagePingOptOut(storage(), prefs.value.allowAnonymousTelemetry !== true || disabledByPolicy())
  }

  async function sendUsagePing() {
    const st = storage()
    if (harmony || appInfo.value?.distributionChannel === 'macAppStore') { st?.removeItem('kivo_device_id'); return }
    let optedOut = false
    try { optedOut = st?.getItem('kivo_telemetry_optout') === '1' } catch { /* ignored */ }
    if (!pingGate() || optedOut) { try { st?.removeItem('kivo_device_id') } catch { /* ignored */ } return }
    if (typeof fetch !== 'function') return
    const id = deviceId(st, () => crypto.getRandomValues(new Uint8Array(16)))
    const record = pingRecord(appInfo.value ?? {}, BUILTIN_VERSION, currentLocale.value, id, isDesktopHost(),
      navigator.userAgent, navigator.language)
    try {
      await fetch(PING_ENDPOINT, {
        method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(record),
        keepalive: true, signal: AbortSignal.timeout(5000),
      })
    } catch { /* the ping never reports anything */ }
  }

  function startUsagePing() {
    if (harmony || pingTimers.length) return
    pingTimers.push(setTimeout(() => {
      void sendUsagePing()
      pingTimers.push(setInterval(() => void sendUsagePing(), 1800000) as unknown as ReturnType<typeof setTimeout>)
    }, 3000))
  }

  // Start-up: opt-out flag, the silent check once the notice was acknowledged, then the ping.
  function onStoreLoaded() {
    if (harmony || appStore.value) return
    syncOptOut()
    if (prefs.value.desktopPrivacyAck && prefs.value.checkUpdates !== false) schedule(1800, true)
    startUsagePing()
  }

  onBeforeUnmount(() => {
    unmounted = true
    if (scheduled) clearTimeout(scheduled)
    for (const h of pingTimers) { clearTimeout(h); clearInterval(h as unknown as number) }
    pingTimers = []
  })

  const showPrivacyBanner = () => isDesktopHost() && !harmony && storeLoaded.value && prefs.value.desktopPrivacyAck !== true

  return {
    offer, running, installing, progressText, runUpdateCheck, acknowledgePrivacy, installOffer, skipOffer,
    openRelease, openAsset, syncOptOut, onStoreLoaded, showPrivacyBanner,
  }
}
