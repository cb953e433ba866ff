// Keeps floating menus inside the window.
export function sessionMenuPosition(x: number, y: number, w?: number, h?: number): { x: number; y: number } {
  const width = w || 1200
  const height = h || 800
  return { x: Math.min(x, Math.max(8, width - 230)), y: Math.min(y, Math.max(8, height - 240)) }
}

export function tabMenuPosition(x: number, y: number, w: number, h: number): { x: number; y: number } {
  return { x: Math.max(6, Math.min(x, w - 210)), y: Math.max(6, Math.min(y, h - 260)) }
}

// Where the session menu opens for a right-click: nowhere when the click is in a field, text is selected or there
// is nothing to act on (the browser's own menu then stays).
export function sessionMenuAt(e: MouseEvent, hasPaths: boolean): { x: number; y: number } | null {
  if ((e.target as HTMLElement | null)?.closest?.('input, textarea, select')) return null
  if (window.getSelection()?.toString()) return null
  if (!hasPaths) return null
  e.preventDefault()
  return { x: e.clientX, y: e.clientY }
}
