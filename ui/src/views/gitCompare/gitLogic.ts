// The Git view's rules that need no screen: reference expressions and labels, when three-dot applies,
// the changed-file tree, the stage path test, export file names and the latest-answer guard.
import type { GitChangedFile } from './gitTypes'

export const WORKING_TREE = 'WORKING_TREE'
export const INDEX = 'INDEX'
export const EMPTY_TREE = '4b825dc642cb6eb9a060e54bf8d69288fbee4904'

export interface RefExpression { left: string; right: string; threeDot: boolean }

// "A...B" is three-dot, "A..B" two-dot; each side trimmed and non-empty.
export function parseRefExpression(text: string): RefExpression | null {
  const t = text.trim()
  const split = (sep: string, threeDot: boolean): RefExpression | null => {
    const at = t.indexOf(sep)
    if (at < 0) return null
    const left = t.slice(0, at).trim()
    const right = t.slice(at + sep.length).trim()
    return left && right ? { left, right, threeDot } : null
  }
  // A "..." without both sides is no expression: its dots are not read again as a two-dot range.
  if (t.includes('...')) return split('...', true)
  return split('..', false)
}

export function formatRefExpression(left: string, right: string, threeDot: boolean): string {
  return `${left}${threeDot ? '...' : '..'}${right}`
}

export function refLabel(ref: string, en: boolean): string {
  if (ref === EMPTY_TREE) return en ? '(Empty Tree)' : '(初始空树)'
  if (ref === WORKING_TREE) return en ? 'Working Tree' : '工作区'
  if (ref === INDEX) return en ? 'Staged Index' : '暂存区'
  if (/^[0-9a-fA-F]{40}$/.test(ref)) return ref.slice(0, 8)
  return ref
}

export function threeDotAllowed(left: string, right: string): boolean {
  const l = left.trim(), r = right.trim()
  return !!l && !!r && l !== r && l !== WORKING_TREE && l !== INDEX && l !== EMPTY_TREE && r !== EMPTY_TREE
}

// The same test the native side applies, run before any dialog so an unsafe path never reaches a command.
export function isUnsafeRepoPath(path: string): boolean {
  const p = path.replace(/\\/g, '/')
  if (!p.trim() || p.startsWith('/') || /^[A-Za-z]:/.test(p)) return true
  return p.split('/').some((piece) => piece === '..' || piece.toLowerCase() === '.git')
}

export function exportRefPart(ref: string): string {
  const s = ref.replace(/[^A-Za-z0-9._-]+/g, '-').slice(0, 32)
  return s || 'ref'
}
export const patchFileName = (left: string, right: string) => `git-diff-${exportRefPart(left)}-to-${exportRefPart(right)}.patch`
export const htmlFileName = (left: string, right: string) => `git-diff-${exportRefPart(left)}-vs-${exportRefPart(right)}.html`

export interface TreeFolder { kind: 'folder'; label: string; path: string; depth: number; files: number; additions: number; deletions: number; conflict: boolean }
export interface TreeFile { kind: 'file'; label: string; path: string; depth: number; file: GitChangedFile }
export type TreeRow = TreeFolder | TreeFile

interface Node { name: string; path: string; folders: Map<string, Node>; files: GitChangedFile[] }

// Folders first by label, then files by name; a folder holding one folder and no file merges with it
// when compact is on. Collapsed folder paths hide their contents.
export function buildFileTree(files: GitChangedFile[], compact: boolean, collapsed: Set<string>, conflicts: Set<string>): TreeRow[] {
  const root: Node = { name: '', path: '', folders: new Map(), files: [] }
  for (const f of files) {
    const parts = f.path.split('/')
    let node = root
    for (const piece of parts.slice(0, -1)) {
      let next = node.folders.get(piece)
      if (!next) {
        next = { name: piece, path: node.path ? `${node.path}/${piece}` : piece, folders: new Map(), files: [] }
        node.folders.set(piece, next)
      }
      node = next
    }
    node.files.push(f)
  }
  const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' })
  const totals = (n: Node): { files: number; additions: number; deletions: number; conflict: boolean } => {
    const t = { files: n.files.length, additions: 0, deletions: 0, conflict: false }
    for (const f of n.files) { t.additions += f.additions; t.deletions += f.deletions; t.conflict ||= conflicts.has(f.path) }
    for (const c of n.folders.values()) { const s = totals(c); t.files += s.files; t.additions += s.additions; t.deletions += s.deletions; t.conflict ||= s.conflict }
    return t
  }
  const rows: TreeRow[] = []
  const walk = (n: Node, depth: number) => {
    const folders = [...n.folders.values()].map((c) => {
      let label = c.name, node = c
      while (compact && node.files.length === 0 && node.folders.size === 1) {
        node = [...node.folders.values()][0]!
        label += `/${node.name}`
      }
      return { label, node }
    }).sort((a, b) => collator.compare(a.label, b.label))
    for (const { label, node } of folders) {
      rows.push({ kind: 'folder', label, path: node.path, depth, ...totals(node) })
      if (!collapsed.has(node.path)) walk(node, depth + 1)
    }
    const sorted = [...n.files].sort((a, b) => collator.compare(a.path.split('/').pop()!, b.path.split('/').pop()!))
    for (const f of sorted) rows.push({ kind: 'file', label: f.path.split('/').pop()!, path: f.path, depth, file: f })
  }
  walk(root, 0)
  return rows
}

export function displayOrder(files: GitChangedFile[], mode: 'tree' | 'flat', compact: boolean, conflicts: Set<string>): GitChangedFile[] {
  if (mode === 'flat') return [...files].sort((a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0))
  return buildFileTree(files, compact, new Set(), conflicts).flatMap((r) => (r.kind === 'file' ? [r.file] : []))
}

export function statusLetter(f: GitChangedFile, conflicts: Set<string>): string {
  if (conflicts.has(f.path)) return 'U'
  return { added: 'A', modified: 'M', deleted: 'D', renamed: 'R', typeChanged: 'T' }[f.status]
}

// Hands out numbers per kind of load; only the latest number's answer may update the view.
export class LatestGuard {
  private seq = new Map<string, number>()
  next(kind: string): number { const n = (this.seq.get(kind) ?? 0) + 1; this.seq.set(kind, n); return n }
  isLatest(kind: string, n: number): boolean { return this.seq.get(kind) === n }
}

const PICTURE_EXT = new Set(['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp', 'ico', 'avif', 'tif', 'tiff'])
const DOC_EXT = new Set(['docx', 'xlsx', 'pptx', 'pdf', 'doc', 'xls', 'ppt', 'odt', 'ods', 'odp', 'rtf'])
export const extOf = (path: string) => (path.includes('.') ? path.split('.').pop()!.toLowerCase() : '')
export const isPicturePath = (path: string) => PICTURE_EXT.has(extOf(path))
export const isDocumentPath = (path: string) => DOC_EXT.has(extOf(path))

// What stage and unstage offer for one file, from its status entry or, without one, from the sides.
export const touchesWorkingState = (left: string, right: string) => [left, right].some((r) => r === WORKING_TREE || r === INDEX)

export function stageOffers(path: string, entry: { isStaged: boolean; hasUnstaged: boolean; isUntracked: boolean } | undefined,
  left: string, right: string, inspecting: boolean, conflicted: boolean): { stage: boolean; unstage: boolean } {
  if (inspecting || conflicted || !path) return { stage: false, unstage: false }
  // Two commits (a tag against a tag) hold no working-tree or index state to stage or unstage.
  if (!touchesWorkingState(left, right)) return { stage: false, unstage: false }
  if (entry) return { stage: entry.hasUnstaged || entry.isUntracked, unstage: entry.isStaged }
  return { stage: left === WORKING_TREE || right === WORKING_TREE, unstage: left === INDEX || right === INDEX }
}

export const gitVirtualPath = (root: string, ref: string, rel: string) => `git::${root}::${ref}::${rel}`

// The working file under the root, joined with the separator the root itself uses.
export function workingFilePath(root: string, rel: string): string {
  const sep = root.includes('\\') && !root.includes('/') ? '\\' : '/'
  const base = root.endsWith(sep) ? root.slice(0, -1) : root
  return `${base}${sep}${sep === '\\' ? rel.replace(/\//g, '\\') : rel}`
}

export const canCheckoutFrom = (ref: string) => !!ref.trim() && ref !== WORKING_TREE && ref !== EMPTY_TREE

// Which sides a file can be checked out from, and under which path (the left side of a rename is the old path).
export function checkoutOffers(f: GitChangedFile, left: string, right: string): { left: string | null; right: string | null } {
  return {
    left: canCheckoutFrom(left) && f.status !== 'added' ? (f.oldPath ?? f.path) : null,
    right: canCheckoutFrom(right) && f.status !== 'deleted' ? f.path : null,
  }
}

export interface DocFacts { isBinary: boolean; readOnly: boolean }
export function rightSideEditable(rightRef: string, f: GitChangedFile, doc: DocFacts | null, snapshot: boolean): boolean {
  return !snapshot && rightRef === WORKING_TREE && !!doc && !f.isBinary && !doc.isBinary && !doc.readOnly && !isDocumentPath(f.path)
}

// A standalone compare of one file: working-tree sides open the file itself, others its Git virtual path.
export function standaloneTab(root: string, f: GitChangedFile, left: string, right: string, en: boolean):
  { kind: string; left: string; right: string; title: string } {
  const leftPath = left === WORKING_TREE && f.status !== 'added' ? workingFilePath(root, f.oldPath ?? f.path) : gitVirtualPath(root, left, f.oldPath ?? f.path)
  const rightPath = right === WORKING_TREE && f.status !== 'deleted' ? workingFilePath(root, f.path) : gitVirtualPath(root, right, f.path)
  const kind = isDocumentPath(f.path) || !f.isBinary ? 'textCompare' : isPicturePath(f.path) ? 'pictureCompare' : 'hexCompare'
  const name = f.path.split('/').pop()!
  return { kind, left: leftPath, right: rightPath, title: `${name} (${refLabel(left, en)} ⇄ ${refLabel(right, en)})` }
}

export interface RefOption { value: string; label: string }
export interface RefGroup { key: string; options: RefOption[] }
interface RepoRefs {
  localBranches: string[]; remoteBranches: string[]; tags: string[]
  stashes: { reference: string; subject: string; date: string }[]
  commits: { shortHash: string; subject: string; date: string }[]
}
const described = (value: string, subject: string, date: string): RefOption =>
  ({ value, label: `${value} — ${subject.slice(0, 44)} (${date})` })

export function refGroups(r: RepoRefs | null): RefGroup[] {
  const groups: RefGroup[] = [{ key: 'gitOptVirtual', options: [WORKING_TREE, INDEX, 'HEAD', 'HEAD~1'].map((v) => ({ value: v, label: v })) }]
  if (!r) return groups
  const plain = (key: string, list: string[]) => { if (list.length) groups.push({ key, options: list.map((v) => ({ value: v, label: v })) }) }
  plain('gitOptLocalBranches', r.localBranches)
  plain('gitOptRemoteBranches', r.remoteBranches)
  plain('gitOptTags', r.tags)
  if (r.stashes.length) groups.push({ key: 'gitOptStashes', options: r.stashes.map((s) => described(s.reference, s.subject, s.date)) })
  if (r.commits.length) groups.push({ key: 'gitOptRecentCommits', options: r.commits.map((c) => described(c.shortHash, c.subject, c.date)) })
  return groups
}

export function presets(commitCount: number): { key: string; left: string; right: string }[] {
  const list = [
    { key: 'gitPresetHeadWt', left: 'HEAD', right: WORKING_TREE },
    { key: 'gitPresetHeadIdx', left: 'HEAD', right: INDEX },
    { key: 'gitPresetIdxWt', left: INDEX, right: WORKING_TREE },
  ]
  if (commitCount >= 2) list.push({ key: 'gitPresetPrevHead', left: 'HEAD~1', right: 'HEAD' })
  return list
}

// What the Difftool dialog shows before applying; it mirrors the settings the desktop integration writes.
export function difftoolCommands(exe: string): string[] {
  const t = exe.trim().replace(/\\/g, '/')
  const prog = `"${t || 'paravonix'}"`
  return [
    'git config --global diff.tool paravonix',
    'git config --global merge.tool paravonix',
    'git config --global difftool.prompt false',
    `git config --global difftool.paravonix.cmd '${prog} -- "$LOCAL" "$REMOTE"'`,
    `git config --global mergetool.paravonix.cmd '${prog} -- "$LOCAL" "$REMOTE" "$BASE" "$MERGED"'`,
  ]
}

// Case-insensitive matches of a find text, as [start, end) pairs.
export function findMatches(text: string, query: string): [number, number][] {
  const q = query.toLowerCase()
  if (!q) return []
  const hay = text.toLowerCase()
  const out: [number, number][] = []
  for (let at = hay.indexOf(q); at >= 0; at = hay.indexOf(q, at + q.length)) out.push([at, at + q.length])
  return out
}

export const hasConflictMarkers = (text: string) => text.includes('<<<<<<<')

// The file filter: a status letter (or all) and a case-insensitive text on path and old path.
export type FileFilter = 'all' | 'M' | 'A' | 'D' | 'R' | 'U'
export function filterFiles(files: GitChangedFile[], letter: FileFilter, text: string, conflicts: Set<string>): GitChangedFile[] {
  const q = text.trim().toLowerCase()
  return files.filter((f) => (letter === 'all' || statusLetter(f, conflicts) === letter)
    && (!q || f.path.toLowerCase().includes(q) || (f.oldPath ?? '').toLowerCase().includes(q)))
}

export const clampSidebar = (w: number) => Math.min(620, Math.max(220, Math.round(w)))
