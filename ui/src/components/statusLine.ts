import { watch } from 'vue'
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
