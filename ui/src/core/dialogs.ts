import { ref, shallowRef } from 'vue'

export interface DialogRequest {
  id: number
  kind: 'confirm' | 'prompt'
  title: string
  message: string
  confirmText: string
  cancelText: string
  danger: boolean
  defaultValue: string
  placeholder: string
  multiline: boolean
  masked: boolean
  settle: (value: boolean | string | null) => void
}

export interface ConfirmOptions { title?: string; confirmText?: string; cancelText?: string; danger?: boolean }
export interface PromptOptions {
  title?: string; defaultValue?: string; placeholder?: string; confirmText?: string; cancelText?: string
  multiline?: boolean
  /** Hides what is typed (passwords). */
  masked?: boolean
}

let nextId = 1
const queue: DialogRequest[] = []
export const currentDialog = shallowRef<DialogRequest | null>(null)
export const dialogVersion = ref(0)

function pump() {
  if (!currentDialog.value && queue.length) {
    currentDialog.value = queue.shift()!
    dialogVersion.value++
  }
}

function enqueue(req: Omit<DialogRequest, 'id' | 'settle'>): Promise<boolean | string | null> {
  return new Promise((resolve) => {
    const r: DialogRequest = {
      ...req,
      id: nextId++,
      settle: (value) => {
        if (currentDialog.value === r) currentDialog.value = null
        resolve(value)
        pump()
      },
    }
    queue.push(r)
    pump()
  })
}

export function confirmDialog(message: string, options: ConfirmOptions = {}): Promise<boolean> {
  return enqueue({
    kind: 'confirm', message, title: options.title ?? '', confirmText: options.confirmText ?? '',
    cancelText: options.cancelText ?? '', danger: !!options.danger, defaultValue: '', placeholder: '',
    multiline: false, masked: false,
  }).then((v) => v === true)
}

export function promptDialog(message: string, defaultOrOptions?: string | PromptOptions, more?: PromptOptions): Promise<string | null> {
  const o: PromptOptions = typeof defaultOrOptions === 'string'
    ? { ...(more ?? {}), defaultValue: defaultOrOptions }
    : { ...(defaultOrOptions ?? {}), ...(more ?? {}) }
  return enqueue({
    kind: 'prompt', message, title: o.title ?? '', confirmText: o.confirmText ?? '', cancelText: o.cancelText ?? '',
    danger: false, defaultValue: o.defaultValue ?? '', placeholder: o.placeholder ?? '',
    multiline: !!o.multiline && !o.masked, masked: !!o.masked,
  }).then((v) => (typeof v === 'string' ? v : null))
}
