// The one-line mask text of the folder views: "*.ts; *.md; -build".
// Shared by the folder compare, sync and merge tabs so that a text means the same everywhere.

export const DEFAULT_EXCLUDES = ['.git', '.DS_Store', 'Thumbs.db'] as const

export interface MaskLists {
  includeMasks: string[]
  excludeMasks: string[]
}

// Splits at every run of ";", "," and line breaks; "-" marks an exclude. Repeats are dropped;
// with default excludes on they come first and are never doubled.
export function parseMaskText(text: string, useDefaultExcludes = true): MaskLists {
  const includeMasks: string[] = []
  const excludeMasks: string[] = useDefaultExcludes ? [...DEFAULT_EXCLUDES] : []
  for (const raw of text.split(/[;,\r\n]+/)) {
    const piece = raw.trim()
    if (!piece) continue
    if (piece.startsWith('-')) {
      const mask = piece.slice(1).trim()
      if (mask && !excludeMasks.includes(mask)) excludeMasks.push(mask)
    } else if (!includeMasks.includes(piece)) {
      includeMasks.push(piece)
    }
  }
  return { includeMasks, excludeMasks }
}

// The text that shows a preset in the mask field; parsing it gives the lists back.
export function formatMaskText(lists: MaskLists, useDefaultExcludes = true): string {
  const defaults: readonly string[] = DEFAULT_EXCLUDES
  const excludes = lists.excludeMasks.filter((m) => !(useDefaultExcludes && defaults.includes(m)))
  return [...lists.includeMasks, ...excludes.map((m) => `-${m}`)].join(';')
}
