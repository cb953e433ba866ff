// The quick preview: what the pane shows for one entry, and the changed-line excerpt of a text pair.
import { formatBytes } from '../../core/highlight'
import type { FolderEntryNode, SideFileMeta } from './fcTypes'
import { isPureFolder } from './folderLogic'

export const DOC_LIMIT = 16 * 1024 * 1024
export const TEXT_LIMIT = 512 * 1024
export const CONTEXT_ROWS = 2
export const MAX_ROWS = 120
export const DOC_EXTENSIONS = ['docx', 'docm', 'dotx', 'dotm', 'doc', 'dot', 'odt', 'ott', 'pptx', 'pptm', 'potx', 'ppt', 'pps', 'pot', 'odp', 'otp', 'rtf', 'pdf']

export type PreviewKind = 'archive' | 'orphan' | 'same' | 'binary' | 'text' | 'docError'

export interface PreviewRow {
  kind: string
  leftLineNo?: number | null
  rightLineNo?: number | null
  leftText?: string | null
  rightText?: string | null
  [k: string]: unknown
}

export interface PreviewContent {
  shownPath: string
  loading: boolean
  error: string | null
  kind: PreviewKind
  summary: string
  rows: PreviewRow[]
  sourceFormat: string
  leftPath: string
  rightPath: string
  changed?: number
  leftOnly?: number
  rightOnly?: number
}

export interface PreviewApi {
  readTextFile(path: string): Promise<{ content: string; isBinary?: boolean; sourceFormat?: string | null }>
  diffTexts(left: string, right: string, options: unknown): Promise<{ rows: PreviewRow[]; stats: Record<string, number> }>
}

type Pick = (zh: string, en: string) => string

export function isDocumentName(p: string): boolean {
  const name = p.slice(Math.max(p.lastIndexOf('/'), p.lastIndexOf('\\')) + 1)
  const i = name.lastIndexOf('.')
  return i >= 0 && DOC_EXTENSIONS.includes(name.slice(i + 1).toLowerCase())
}

// Rows within two of a changed row, in order, at most 120.
export function markedRows<T extends { kind: string }>(rows: readonly T[], context = CONTEXT_ROWS, max = MAX_ROWS): T[] {
  const keep = new Uint8Array(rows.length)
  rows.forEach((r, i) => {
    if (r.kind === 'equal') return
    for (let j = Math.max(0, i - context); j <= Math.min(rows.length - 1, i + context); j++) keep[j] = 1
  })
  const out: T[] = []
  for (let i = 0; i < rows.length && out.length < max; i++) if (keep[i]) out.push(rows[i])
  return out
}

export const PREVIEW_DIFF_OPTIONS = {
  ignoreCase: false, whitespace: 'exact', ignoreBlankLines: false, ignoreLineEndings: false, ignoreComments: false,
  unimportantRegexes: [], algorithm: 'myers', computeInline: false,
}

export interface PreviewSides { left: SideFileMeta | null; right: SideFileMeta | null; shownPath: string }

export function previewSides(e: FolderEntryNode, byPath: ReadonlyMap<string, FolderEntryNode>): PreviewSides {
  let left = e.left
  let right = e.right
  let shownPath = e.relPath
  const pair = e.status === 'renamed' && e.pairedRelPath ? byPath.get(e.pairedRelPath) : undefined
  if (pair) {
    if (!left && pair.left) { left = pair.left; shownPath = `${e.pairedRelPath} ↔ ${e.relPath}` }
    else if (!right && pair.right) { right = pair.right; shownPath = `${e.relPath} ↔ ${e.pairedRelPath}` }
  }
  return { left, right, shownPath }
}

function base(shownPath: string, kind: PreviewKind, summary: string, l: SideFileMeta | null, r: SideFileMeta | null): PreviewContent {
  return { shownPath, loading: false, error: null, kind, summary, rows: [], sourceFormat: '', leftPath: l?.fullPath ?? '', rightPath: r?.fullPath ?? '' }
}

// The summary of an entry the pane can tell without reading anything, or null when both sides must be read.
export function previewWithoutReading(e: FolderEntryNode, byPath: ReadonlyMap<string, FolderEntryNode>, pick: Pick): PreviewContent | null {
  const { left, right, shownPath } = previewSides(e, byPath)
  if (e.isArchive) {
    return base(shownPath, 'archive', pick('压缩包文件 — 点击「展开完整对比」可当文件夹展开逐项对比', 'Archive file — click "Open Full Diff" to compare inside as folders'), left, right)
  }
  if (!left || !right) {
    const present = (left ?? right)!
    const where = left ? pick('仅存在于左侧目录', 'Exists only in Left folder') : pick('仅存在于右侧目录', 'Exists only in Right folder')
    return base(shownPath, 'orphan', `${where} · ${formatBytes(present.size)}`, left, right)
  }
  if (e.status === 'same') {
    const size = formatBytes(left.size)
    return base(shownPath, 'same', pick(`两侧文件内容完全一致 (${size})`, `Both files are identical (${size})`), left, right)
  }
  const limit = isDoc(e, left, right) ? DOC_LIMIT : TEXT_LIMIT
  if (left.size > limit || right.size > limit) {
    const [ls, rs] = [formatBytes(left.size), formatBytes(right.size)]
    return base(shownPath, 'binary', pick(`文件较大（左 ${ls} / 右 ${rs}），请点击「展开完整对比」查看全部差异`, `Large file (L ${ls} / R ${rs}) — click "Open Full Diff" to inspect`), left, right)
  }
  return null
}

function isDoc(e: FolderEntryNode, l: SideFileMeta | null, r: SideFileMeta | null): boolean {
  return isDocumentName(e.relPath) || (!!l && isDocumentName(l.fullPath)) || (!!r && isDocumentName(r.fullPath))
}

export function loadingContent(e: FolderEntryNode, byPath: ReadonlyMap<string, FolderEntryNode>, pick: Pick): PreviewContent {
  const { left, right, shownPath } = previewSides(e, byPath)
  return { ...base(shownPath, 'text', pick('正在加载差异预览...', 'Loading quick diff preview...'), left, right), loading: true }
}

// Reads and compares both sides; `current` says whether this request is still the newest one.
export async function previewByReading(e: FolderEntryNode, byPath: ReadonlyMap<string, FolderEntryNode>, api: PreviewApi, pick: Pick,
  docFailed: string, current: () => boolean): Promise<PreviewContent | null> {
  const { left, right, shownPath } = previewSides(e, byPath)
  if (!left || !right) return null
  const doc = isDoc(e, left, right)
  try {
    const [a, b] = await Promise.all([api.readTextFile(left.fullPath), api.readTextFile(right.fullPath)])
    if (!current()) return null
    if (a.isBinary || b.isBinary) {
      const [ls, rs] = [formatBytes(left.size), formatBytes(right.size)]
      return base(shownPath, 'binary', pick(`二进制/图片文件存在差异（左 ${ls} / 右 ${rs}）— 点击「展开完整对比」查看`, `Binary/media file differs (L ${ls} / R ${rs}) — click "Open Full Diff"`), left, right)
    }
    const d = await api.diffTexts(a.content, b.content, PREVIEW_DIFF_OPTIONS)
    if (!current()) return null
    const st = d.stats ?? {}
    const [h, c, lo, ro] = [st.totalHunks ?? 0, st.changedLines ?? 0, st.leftOnlyLines ?? 0, st.rightOnlyLines ?? 0]
    return {
      ...base(shownPath, 'text', pick(`共 ${h} 处差异块 · 修改 ${c} 行 · 仅左 ${lo} 行 · 仅右 ${ro} 行`, `${h} hunk(s) · ${c} changed · ${lo} left-only · ${ro} right-only`), left, right),
      rows: markedRows(d.rows ?? []),
      sourceFormat: String(a.sourceFormat || b.sourceFormat || ''),
      changed: c, leftOnly: lo, rightOnly: ro,
    }
  } catch (err) {
    if (!current()) return null
    const text = err instanceof Error ? err.message : String(err)
    if (doc) return { ...base(shownPath, 'docError', `${docFailed} (${text})`, left, right), error: text }
    return base(shownPath, 'text', text, left, right)
  }
}

export function clampPreviewHeight(h: number, windowHeight: number): number {
  const max = Math.max(260, Math.round(windowHeight * 0.65))
  return Math.min(max, Math.max(130, h))
}

export { isPureFolder }
