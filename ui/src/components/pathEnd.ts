import type { Directive } from 'vue'

// A long path is read by its end (the file's name): while the field is not being typed in, it is scrolled to
// the end, and the whole path is its tooltip.
function showEnd(el: HTMLInputElement) {
  el.title = el.value
  if (el.ownerDocument.activeElement !== el) el.scrollLeft = el.scrollWidth
}
const observers = new WeakMap<HTMLInputElement, ResizeObserver>()

export const vPathEnd: Directive<HTMLInputElement> = {
  mounted(el) {
    showEnd(el)
    el.addEventListener('blur', () => showEnd(el))
    el.addEventListener('change', () => showEnd(el))
    // A field laid out later (a tab shown for the first time, a wider window) scrolls once it has a width.
    if (typeof ResizeObserver !== 'undefined') {
      const ro = new ResizeObserver(() => showEnd(el))
      ro.observe(el)
      observers.set(el, ro)
    }
  },
  updated(el) { showEnd(el) },
  unmounted(el) { observers.get(el)?.disconnect() },
}
