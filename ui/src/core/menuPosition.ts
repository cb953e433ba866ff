// Keeps floating menus inside the window.
export function sessionMenuPosition(x: number, y: number, w?: number, h?: number): { x: number; y: number } {
  const width = w || 1200
  const height = h || 800
  return { x: Math.min(x, Math.max(8, width - 230)), y: Math.min(y, Math.max(8, height - 240)) }
}

export function tabMenuPosition(x: number, y: number, w: number, h: number): { x: number; y: number } {
  return { x: Math.max(6, Math.min(x, w - 210)), y: Math.max(6, Math.min(y, h - 260)) }
}

// Where a view's session menu opens on a right click: not over a field, a selection or a view without paths,
// so that the browser's own menu stays there.
export function sessionMenuAt(e: MouseEvent, hasPaths: boolean): { x: number; y: number } | null {
  const target = e.target as HTMLElement | null
  if (target?.closest('input, textarea, select')) return null
  if (window.getSelection()?.toString()) return null
  if (!hasPaths) return null
  e.preventDefault()
  return { x: e.clientX, y: e.clientY }
}
