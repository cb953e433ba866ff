// Keeps floating menus inside the window.
export function sessionMenuPosition(x: number, y: number, w?: number, h?: number): { x: number; y: number } {
  const width = w || 1200
  const height = h || 800
  return { x: Math.min(x, Math.max(8, width - 230)), y: Math.min(y, Math.max(8, height - 240)) }
}

export function tabMenuPosition(x: number, y: number, w: number, h: number): { x: number; y: number } {
  return { x: Math.max(6, Math.min(x, w - 210)), y: Math.max(6, Math.min(y, h - 260)) }
}
