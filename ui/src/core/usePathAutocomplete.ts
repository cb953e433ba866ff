import { getCurrentInstance, onBeforeUnmount, ref, watch, type Ref } from 'vue'
import { isDesktopHost } from './host'
import { listPathCompletions } from './api'

let listCounter = 0

export function usePathAutocomplete(text: Ref<string>, delay = 150) {
  const listId = `pv-path-dl-${++listCounter}`
  const suggestions = ref<string[]>([])
  let timer: ReturnType<typeof setTimeout> | null = null
  let request = 0
  watch(text, (value) => {
    if (!isDesktopHost()) return
    if (timer) clearTimeout(timer)
    timer = null
    if (String(value ?? '').trim().length < 2) {
      suggestions.value = []
      return
    }
    const mine = ++request
    timer = setTimeout(async () => {
      const list = await listPathCompletions(value)
      if (mine === request) suggestions.value = list
    }, delay)
  })
  if (getCurrentInstance()) onBeforeUnmount(() => { if (timer) clearTimeout(timer) })
  return { listId, suggestions }
}
