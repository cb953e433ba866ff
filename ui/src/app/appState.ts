import { computed, ref } from 'vue'
import { isHarmonyHost, isMacAppStore as channelIsAppStore } from '../core/host'
import { defaultPreferences } from '../core/types'
import type { AppInfoDto, EffectivePolicyDto, SessionStoreData } from '../core/types'

export const BUILTIN_VERSION = '1.5.0'

// What the root's parts share: the session store with the preferences, the policy and the app's facts.
export function createAppState() {
  const harmony = isHarmonyHost()
  const storeLoaded = ref(false)
  const appInfo = ref<AppInfoDto | null>(null)
  const appStore = computed(() => channelIsAppStore() || appInfo.value?.distributionChannel === 'macAppStore')
  const store = ref<SessionStoreData>({ sessions: [], recents: [], preferences: defaultPreferences(), folderFilterPresets: [] })
  const prefs = computed(() => store.value.preferences)
  const policy = ref<EffectivePolicyDto | null>(null)
  return { harmony, storeLoaded, appInfo, appStore, store, prefs, policy }
}
export type AppState = ReturnType<typeof createAppState>
