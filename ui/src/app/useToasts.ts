import { ref } from 'vue'
import { displayErrorText } from '../i18n'

export interface ToastAction { label: string; onClick: () => void }
export interface Toast { id: number; msg: string; level: string; action?: ToastAction }
export type Notify = (msg: unknown, level?: string, action?: ToastAction) => void

// Short notices at the bottom of the window; one with an action stays longer so it can be clicked.
export function useToasts() {
  const toasts = ref<Toast[]>([])
  let nextToastId = 1
  const timers = new Set<ReturnType<typeof setTimeout>>()

  const notify: Notify = (msg, level = 'info', action) => {
    const toast: Toast = { id: nextToastId++, msg: displayErrorText(msg), level, action }
    toasts.value.push(toast)
    const timer = setTimeout(() => {
      timers.delete(timer)
      toasts.value = toasts.value.filter((x) => x.id !== toast.id)
    }, action ? 6000 : 3600)
    timers.add(timer)
  }
  function runToastAction(toast: Toast) {
    toasts.value = toasts.value.filter((x) => x.id !== toast.id)
    toast.action?.onClick()
  }
  function disposeToasts() {
    for (const timer of timers) clearTimeout(timer)
    timers.clear()
  }
  return { toasts, notify, runToastAction, disposeToasts }
}

export const errText = (e: unknown) => String(e)
