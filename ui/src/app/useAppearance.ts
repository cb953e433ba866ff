import { computed, ref } from 'vue'
import * as api from '../core/api'
import { currentLocale, documentLanguage, isRightToLeft, resolveLocalePreference, setCurrentLocale, translate as t } from '../i18n'
import type { AppPreferences } from '../core/types'
import type { AppState } from './appState'
import { errText, type Notify } from './useToasts'

const themeCycle = ['auto', 'light', 'dark', 'eyecare']

// Theme, motion, locale and editor font on the document root, and the preferences that drive them.
export function useAppearance(state: AppState, notify: Notify, onLocaleSaved: () => void) {
  const { store, prefs, harmony } = state
  const mqDark = typeof matchMedia === 'function' ? matchMedia('(prefers-color-scheme: dark)') : null
  const mqMotion = typeof matchMedia === 'function' ? matchMedia('(prefers-reduced-motion: reduce)') : null
  const systemDark = ref(!!mqDark?.matches)
  const systemReduce = ref(!!mqMotion?.matches)
  const langMenuOpen = ref(false)

  function applyAppearance(p: AppPreferences) {
    const root = document.documentElement
    const theme = p.theme === 'auto' ? (systemDark.value ? 'dark' : 'light') : (p.theme || 'light')
    root.setAttribute('data-theme', theme)
    root.setAttribute('data-reduce-motion', p.reduceMotion || systemReduce.value ? 'true' : 'false')
    setCurrentLocale(resolveLocalePreference(p.locale))
    root.setAttribute('lang', documentLanguage())
    root.setAttribute('dir', isRightToLeft() ? 'rtl' : 'ltr')
    const font = String(p.editorFontFamily ?? '').trim()
    if (font) root.style.setProperty('--font-mono', font)
    else root.style.removeProperty('--font-mono')
    root.style.setProperty('--editor-font-size', `${p.fontSize || 13}px`)
    root.style.setProperty('--editor-tab-size', String(p.tabSize || 4))
  }

  async function savePreferences(p: AppPreferences, silent = false) {
    const before = store.value.preferences
    if (harmony) {
      try {
        if (p.theme !== before.theme) localStorage.setItem('paravonix.harmonyThemeManual', '1')
        if (p.locale !== before.locale) localStorage.setItem('paravonix.harmonyLocaleManual', '1')
      } catch { /* ignored */ }
    }
    const saved = await api.savePreferencesCmd(p)
    store.value = { ...store.value, preferences: saved }
    applyAppearance(saved)
    if (saved.locale !== before.locale) onLocaleSaved()
    if (!silent) notify(t('toastPrefsSaved'), 'success')
  }
  async function savePrefsFromUi(p: AppPreferences, silent = false) {
    try { await savePreferences(p, silent) } catch (e) { notify(errText(e), 'error') }
  }

  function cycleTheme() {
    const i = themeCycle.indexOf(prefs.value.theme)
    const next = i < 0 ? 'auto' : themeCycle[(i + 1) % themeCycle.length]
    savePrefsFromUi({ ...prefs.value, theme: next })
  }
  const resolvedTheme = computed(() => prefs.value.theme === 'auto' ? (systemDark.value ? 'dark' : 'light') : prefs.value.theme)
  const themeIcon = computed(() => resolvedTheme.value === 'dark' ? 'moon' : resolvedTheme.value === 'eyecare' ? 'leaf' : 'sun')
  const themeLabel = computed(() => {
    const th = prefs.value.theme
    return t(th === 'auto' ? 'themeAuto' : th === 'dark' ? 'themeDark' : th === 'eyecare' ? 'themeEyecare' : 'themeLight')
  })
  function chooseLocale(code: string) {
    langMenuOpen.value = false
    savePrefsFromUi({ ...prefs.value, locale: code })
  }

  function viewDefaultsFor(kind: string): Record<string, unknown> {
    const vd = prefs.value.viewDefaults
    const e = vd && typeof vd === 'object' && !Array.isArray(vd) ? (vd as Record<string, unknown>)[kind] : undefined
    return e && typeof e === 'object' && !Array.isArray(e) ? (e as Record<string, unknown>) : {}
  }
  async function updateViewDefaults(kind: string, partial: Record<string, unknown>) {
    const vd = { ...(prefs.value.viewDefaults ?? {}), [kind]: { ...viewDefaultsFor(kind), ...partial } }
    const next = { ...prefs.value, viewDefaults: vd }
    store.value = { ...store.value, preferences: next }
    try {
      const saved = await api.savePreferencesCmd(next)
      store.value = { ...store.value, preferences: saved }
    } catch { /* kept in the page */ }
  }
  async function resetViewDefaults() {
    try {
      await savePreferences({ ...prefs.value, viewDefaults: {} }, true)
      notify(t('toastViewDefaultsReset'), 'success')
    } catch (e) {
      notify(errText(e), 'error')
    }
  }

  // The HarmonyOS host follows the system's theme and language until the user picks one.
  function followHarmonyTheme(dark: boolean | null) {
    if (!harmony || dark === null) return
    try { if (localStorage.getItem('paravonix.harmonyThemeManual') === '1') return } catch { /* ignored */ }
    const theme = dark ? 'dark' : 'light'
    if (prefs.value.theme !== theme) store.value = { ...store.value, preferences: { ...prefs.value, theme } }
    applyAppearance(prefs.value)
  }
  function followHarmonyLocale(locale: string | null) {
    if (!harmony || !locale) return
    try { if (localStorage.getItem('paravonix.harmonyLocaleManual') === '1') return } catch { /* ignored */ }
    if (prefs.value.locale !== locale) store.value = { ...store.value, preferences: { ...prefs.value, locale } }
    applyAppearance(prefs.value)
  }
  function onHarmonyTheme(e: Event) {
    const d = (e as CustomEvent).detail
    if (d && typeof d.dark === 'boolean') followHarmonyTheme(d.dark)
  }
  function onHarmonyLocale(e: Event) {
    const l = (e as CustomEvent).detail?.locale
    if (['en-US', 'zh-CN', 'zh-TW', 'auto'].includes(l)) followHarmonyLocale(l)
  }

  const onDarkChange = (e: MediaQueryListEvent) => { systemDark.value = e.matches; if (prefs.value.theme === 'auto') applyAppearance(prefs.value) }
  const onMotionChange = (e: MediaQueryListEvent) => { systemReduce.value = e.matches; applyAppearance(prefs.value) }
  function startAppearance() {
    mqDark?.addEventListener?.('change', onDarkChange)
    mqMotion?.addEventListener?.('change', onMotionChange)
    window.addEventListener('paravonix-harmony-theme-change', onHarmonyTheme)
    window.addEventListener('paravonix-harmony-locale-change', onHarmonyLocale)
    applyAppearance(prefs.value)
  }
  function stopAppearance() {
    mqDark?.removeEventListener?.('change', onDarkChange)
    mqMotion?.removeEventListener?.('change', onMotionChange)
    window.removeEventListener('paravonix-harmony-theme-change', onHarmonyTheme)
    window.removeEventListener('paravonix-harmony-locale-change', onHarmonyLocale)
  }

  return {
    currentLocale, langMenuOpen, applyAppearance, savePreferences, savePrefsFromUi, cycleTheme, themeIcon, themeLabel, chooseLocale,
    viewDefaultsFor, updateViewDefaults, resetViewDefaults, followHarmonyTheme, followHarmonyLocale, startAppearance, stopAppearance,
  }
}
