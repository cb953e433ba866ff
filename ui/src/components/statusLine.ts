import { shallowRef, watch } from 'vue'
import { currentLocale } from '../i18n'

/**
 * A view's status line kept as how to word it (a closure over the values it shows) rather than as a text:
 * it is worded when set and again whenever the interface language changes, so a switch rewrites it.
 */
export function useStatusLine(send: (text: string) => void) {
  let word: (() => string) | null = null
  watch(currentLocale, () => { if (word) send(word()) })
  return (next: () => string) => {
    word = next
    send(next())
  }
}

/**
 * The error of a view's last run, kept in the view and the status line until the next run starts (a toast is gone
 * in seconds). Kept as how to word it, as the status line is, so a language switch rewords it too.
 */
export function useFailure(status: (word: () => string) => void, notify: (text: string, level: 'error') => void) {
  const failure = shallowRef<(() => string) | null>(null)
  function fail(word: () => string) {
    failure.value = word
    status(word)
    notify(word(), 'error')
  }
  return { failure, fail }
}
