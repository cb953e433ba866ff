// The built-in demo Git repository that stands in for Git where the page has no native side.
import { documentLanguage, pickLocaleText, translate } from '../i18n'
import { detectLanguage } from '../core/highlight'
import { diffTextsWeb, escapeHtmlText, exportUnifiedPatchWeb, type TextDiffOptions } from './textDiff'
import type { TextFileDocument } from './fileStore'
import type { GitChangedFile, GitCommitInfo, GitCompareResult } from '../core/wire/git'

export const DEMO_GIT_REPO = 'demo://git/paravonix-demo'
const EMPTY_TREE = '4b825dc642cb6eb9a060e54bf8d69288fbee4904'
type Snapshot = Record<string, string>

const README = (v: string, views: string[]) => `# Paravonix\n\nVersion: ${v}\n\nSupported views:\n${views.map((x) => `- ${x}`).join('\n')}\n`
const ROUTER_1 = `export type Route = 'home' | 'folder' | 'text' | 'merge'\n\nexport function routeTitle(route: Route): string {\n  return route.toUpperCase()\n}\n`
const ROUTER_2 = `export type Route = 'home' | 'folder' | 'text' | 'merge' | 'git'\n\nexport function routeTitle(route: Route): string {\n  return route.toUpperCase()\n}\n`
const RELEASE_1 = `{\n  "version": "1.0.0",\n  "channel": "stable",\n  "defaultTheme": "dark",\n  "features": {\n    "gitCompare": false,\n    "ribbons": false\n  }\n}\n`
const RELEASE_2 = `{\n  "version": "1.0.2",\n  "channel": "stable",\n  "defaultTheme": "light",\n  "features": {\n    "gitCompare": true,\n    "ribbons": true,\n    "mergeBase": true,\n    "csvExport": true\n  }\n}\n`
const LEGACY = `/** @deprecated use the diff engine */\nexport function legacyDiff(a: string, b: string): boolean {\n  return a !== b\n}\n`
const GIT_COMPARE = `export interface GitChange {\n  path: string\n  status: string\n}\n\nexport function formatChange(c: GitChange): string {\n  return c.status + ' ' + c.path\n}\n`
const GIT_COMPARE_STASH = `export interface GitChange {\n  path: string\n  status: string\n  additions: number\n}\n\nexport function formatChange(c: GitChange): string {\n  return c.status + ' | ' + c.path\n}\n`

const V100: Snapshot = {
  'README.md': README('1.0.0', ['Folder compare', 'Text compare', 'Text merge']),
  'src/router.ts': ROUTER_1,
  'config/release.json': RELEASE_1,
  'src/legacy_diff.ts': LEGACY,
}
const SECOND: Snapshot = { ...V100, 'README.md': README('1.0.1', ['Folder compare', 'Text compare', 'Text merge']) }
const HEAD: Snapshot = {
  'README.md': README('1.0.2', ['Folder compare', 'Text compare', 'Text merge', 'Table compare', 'Git compare']),
  'src/router.ts': ROUTER_2,
  'config/release.json': RELEASE_2,
  'src/git_compare.ts': GIT_COMPARE,
}
const STASH: Snapshot = { ...HEAD, 'src/git_compare.ts': GIT_COMPARE_STASH }
const MAIN: Snapshot = { ...V100, 'CHANGELOG.md': '# Changelog\n\n## 1.0.0\n\n- Initial release\n' }
const CONFLICTED = ['config/release.json']

let index: Snapshot | null = null
let work: Snapshot | null = null
function state(): { index: Snapshot; work: Snapshot } {
  if (!index || !work) {
    index = { ...HEAD, 'config/release.json': RELEASE_2.replace('"csvExport": true\n', '"csvExport": true,\n    "blame": true\n') }
    work = { ...index, 'README.md': index['README.md'] + '\nLocal note: trying the demo repository.\n' }
  }
  return { index, work }
}
/** For tests: the index and working tree as at the page's start. */
export function resetGitDemo(): void {
  index = work = null
}

const COMMITS: GitCommitInfo[] = [
  { hash: 'e8c41a29b4d10f7c5a3e8b1234567890abcdef01', shortHash: 'e8c41a2', author: 'Kivo Team', date: '2026-12-01 14:10', subject: 'feat: Git compare with Bezier ribbons and merge-base diff' },
  { hash: 'a4f90b17c2e83d4a6b9c1234567890abcdef0002', shortHash: 'a4f90b1', author: 'Lin Wei', date: '2026-11-30 22:40', subject: 'feat: upgrade folder compare with flatten view, quick search & CSV export' },
  { hash: '7d21c034f8a12b6e9c0d1234567890abcdef0003', shortHash: '7d21c03', author: 'Kivo Team', date: '2026-11-29 18:00', subject: 'chore: Paravonix v1.0.0 initial release' },
]
const [C_HEAD, C_SECOND, C_INIT] = COMMITS

function resolve(ref: string): Snapshot {
  const r = String(ref ?? '').trim()
  const { index: idx, work: wt } = state()
  const parentOf = (c: GitCommitInfo) => [c.shortHash, c.hash].flatMap((h) => [`${h}^`, `${h}~1`])
  if (r === EMPTY_TREE) return {}
  if (r === 'WORKING_TREE') return wt
  if (r === 'INDEX') return idx
  if (r === 'stash@{0}') return STASH
  if (r === 'main' || r === 'origin/main') return MAIN
  if (['v1.0.0', C_INIT.shortHash, C_INIT.hash, ...parentOf(C_SECOND)].includes(r)) return V100
  if (['HEAD~1', 'HEAD^', C_SECOND.shortHash, C_SECOND.hash, ...parentOf(C_HEAD)].includes(r)) return SECOND
  if (r.endsWith('^') || r.endsWith('~1')) return V100
  return HEAD
}

const repoOf = (p: string) => String(p ?? '').trim() || DEMO_GIT_REPO
const countLines = (t: string) => (t === '' ? 0 : t.replace(/\n$/, '').split('\n').length)

export function inspectGitRepoWeb(path: string) {
  const { work: wt } = state()
  const keys = new Set([...Object.keys(wt), ...Object.keys(HEAD)])
  return {
    repoRoot: repoOf(path), currentBranch: 'feature/v1.0.1', headShortSha: C_HEAD.shortHash,
    isDirty: [...keys].some((k) => wt[k] !== HEAD[k]), localBranches: ['feature/v1.0.1', 'main'], remoteBranches: ['origin/main'],
    tags: ['v1.0.0', 'v1.0.2'], commits: COMMITS.map((c) => ({ ...c })),
    stashes: [{ reference: 'stash@{0}', branch: 'feature/v1.0.1', subject: 'WIP on feature/v1.0.1: Bezier diff ribbons & default Light theme polish', date: '2026-12-01 14:15' }],
    conflictFiles: [...CONFLICTED],
  }
}

const PATCH_OPTIONS: TextDiffOptions = { ignoreCase: false, whitespace: 'exact', ignoreBlankLines: false, ignoreComments: false, ignoreLineEndings: true, unimportantRegexes: [], algorithm: 'myers', computeInline: false }

export function compareGitRefsWeb(repoRoot: string, leftRef: string, rightRef: string): GitCompareResult {
  const l = resolve(leftRef), r = resolve(rightRef)
  const files: GitChangedFile[] = []
  for (const path of [...new Set([...Object.keys(l), ...Object.keys(r)])].sort()) {
    const a = l[path], b = r[path]
    if (a === b) continue
    if (a === undefined) files.push({ path, oldPath: null, status: 'added', additions: countLines(b), deletions: 0, isBinary: false })
    else if (b === undefined) files.push({ path, oldPath: null, status: 'deleted', additions: 0, deletions: countLines(a), isBinary: false })
    else {
      const s = diffTextsWeb(a, b, PATCH_OPTIONS).stats
      files.push({ path, oldPath: null, status: 'modified', additions: s.changedLines + s.rightOnlyLines, deletions: s.changedLines + s.leftOnlyLines, isBinary: false })
    }
  }
  const lt = String(leftRef ?? '').trim(), rt = String(rightRef ?? '').trim()
  const live = (x: string) => x === 'WORKING_TREE' || x === 'INDEX'
  const commits = live(lt) || live(rt) || lt === rt ? [] : lt === 'HEAD~1' ? [C_HEAD] : [C_HEAD, C_SECOND]
  const count = (s: GitChangedFile['status']) => files.filter((f) => f.status === s).length
  return {
    repoRoot: repoOf(repoRoot), leftRef, rightRef, files, commits: commits.map((c) => ({ ...c })),
    stats: {
      totalFiles: files.length, added: count('added'), modified: count('modified'), deleted: count('deleted'), renamed: 0, typeChanged: 0,
      totalAdditions: files.reduce((a, f) => a + f.additions, 0), totalDeletions: files.reduce((a, f) => a + f.deletions, 0),
    },
  }
}

export function compareGitCommitWeb(repoRoot: string, commitHash: string): GitCompareResult {
  const h = String(commitHash ?? '').trim()
  const c = COMMITS.find((x) => x.hash === h || x.shortHash === h) ?? (h ? COMMITS.find((x) => x.hash.startsWith(h)) : undefined) ?? C_HEAD
  const r = compareGitRefsWeb(repoRoot, c === C_INIT ? EMPTY_TREE : `${c.hash}^`, c.hash)
  r.commits = [{ ...c }]
  return r
}

export function findGitMergeBaseWeb(_repoRoot: string, leftRef: string, rightRef: string): string {
  const l = String(leftRef ?? '').trim(), r = String(rightRef ?? '').trim()
  return l === r ? l : C_INIT.hash
}

export function compareGitRefsMergeBaseWeb(repoRoot: string, leftRef: string, rightRef: string): GitCompareResult {
  const base = findGitMergeBaseWeb(repoRoot, leftRef, rightRef)
  return { ...compareGitRefsWeb(repoRoot, base, rightRef), leftRef: base, mergeBase: base, requestedLeftRef: leftRef }
}

export function readGitFileContentWeb(repoRoot: string, gitRef: string, relPath: string): TextFileDocument {
  const content = resolve(gitRef)[relPath] ?? ''
  const ref = String(gitRef ?? '').trim()
  return {
    path: `git::${repoOf(repoRoot)}::${gitRef}::${relPath}`, fileName: relPath.split('/').pop() ?? relPath, content, encoding: 'UTF-8', hasBom: false,
    lineEnding: 'LF', byteSize: new TextEncoder().encode(content).length, lineCount: content === '' ? 0 : content.split('\n').length,
    language: detectLanguage(relPath), isBinary: false, readOnly: ref !== 'WORKING_TREE', modifiedMs: Date.now(),
  }
}

/** The text tab's save of a demo repository file into the working tree. */
export function writeGitWorkingFile(relPath: string, text: string): void {
  state().work[relPath] = text
}

export function getGitFileHistoryWeb(_repoRoot: string, relPath: string, maxCount = 30): GitCommitInfo[] {
  const p = String(relPath ?? '').trim().replace(/^\/+/, '')
  if (!p || maxCount <= 0) return []
  const out: GitCommitInfo[] = []
  if (HEAD[p] !== SECOND[p]) out.push(C_HEAD)
  if (SECOND[p] !== V100[p]) out.push(C_SECOND)
  if (V100[p] !== undefined) out.push(C_INIT)
  return (out.length ? out : [C_HEAD]).slice(0, maxCount).map((c) => ({ ...c }))
}

export function getGitFileBlameWeb(_repoRoot: string, gitRef: string, relPath: string) {
  const ref = String(gitRef ?? '').trim()
  const text = resolve(ref)[relPath]
  if (ref === EMPTY_TREE || text === undefined) return []
  const has = (s: Snapshot, line: string) => (s[relPath] ?? '').replace(/\n$/, '').split('\n').includes(line)
  return text.replace(/\n$/, '').split('\n').map((line, i) => {
    const live = ref === 'WORKING_TREE' || ref === 'INDEX'
    if (live && !has(HEAD, line)) {
      return {
        lineNo: i + 1, hash: '0'.repeat(40), shortHash: '0000000', author: 'Not Committed Yet', date: '2026-12-01 14:18',
        summary: ref === 'INDEX' ? 'Staged local change' : 'Working tree local edit',
      }
    }
    const c = has(V100, line) ? C_INIT : has(SECOND, line) ? C_SECOND : C_HEAD
    return { lineNo: i + 1, hash: c.hash, shortHash: c.shortHash, author: c.author, date: c.date, summary: c.subject }
  })
}

export function readGitConflictStagesWeb(repoRoot: string, relPath: string) {
  const workingPath = `${repoOf(repoRoot).replace(/\/+$/, '')}/${relPath}`
  if (relPath === 'config/release.json') {
    const ours = `{\n  "version": "1.0.2",\n  "channel": "stable",\n  "defaultTheme": "light",\n  "features": {\n    "gitCompare": true,\n    "ribbons": true,\n    "mergeBase": true\n  }\n}\n`
    const theirs = `{\n  "version": "1.0.2",\n  "channel": "enterprise",\n  "defaultTheme": "dark",\n  "features": {\n    "gitCompare": false,\n    "policyLock": true,\n    "auditLog": true\n  }\n}\n`
    return { relPath, workingPath, baseContent: V100[relPath], oursContent: ours, theirsContent: theirs }
  }
  const { work: wt } = state()
  return { relPath, workingPath, baseContent: V100[relPath] ?? '', oursContent: HEAD[relPath] ?? wt[relPath] ?? '', theirsContent: STASH[relPath] ?? SECOND[relPath] ?? '' }
}

export function checkoutGitFileWeb(_repoRoot: string, sourceRef: string, relPath: string): void {
  if (String(sourceRef ?? '').trim() === 'WORKING_TREE') throw new Error('不能从工作区自身检出文件 / Cannot check out a file from the working tree itself')
  const text = resolve(sourceRef)[relPath]
  const { work: wt } = state()
  if (text === undefined) delete wt[relPath]
  else wt[relPath] = text
}

function checkRel(relPath: string): string {
  const p = String(relPath ?? '').replace(/\\/g, '/')
  if (!p || p.startsWith('/') || /^[A-Za-z]:/.test(p) || p.split('/').some((c) => c === '' || c === '.' || c === '..' || c.toLowerCase() === '.git')) {
    throw new Error(`无效相对路径 / Invalid relative path: ${relPath}`)
  }
  return p
}

export function stageGitFileWeb(_repoRoot: string, relPath: string): void {
  const p = checkRel(relPath)
  const { index: idx, work: wt } = state()
  if (wt[p] === undefined) delete idx[p]
  else idx[p] = wt[p]
}

export function unstageGitFileWeb(_repoRoot: string, relPath: string): void {
  const p = checkRel(relPath)
  const { index: idx } = state()
  if (HEAD[p] === undefined) delete idx[p]
  else idx[p] = HEAD[p]
}

export function getGitStatusEntriesWeb(_repoRoot: string) {
  const { index: idx, work: wt } = state()
  const paths = [...new Set([...Object.keys(HEAD), ...Object.keys(idx), ...Object.keys(wt), ...CONFLICTED])].sort()
  const out = []
  for (const path of paths) {
    const h = HEAD[path], i = idx[path], w = wt[path]
    const x = i !== undefined && h === undefined ? 'A' : h !== undefined && i === undefined ? 'D' : h !== i ? 'M' : ' '
    const y = w !== undefined && i === undefined ? '?' : i !== undefined && w === undefined ? 'D' : i !== w ? 'M' : ' '
    const conflicted = CONFLICTED.includes(path)
    if (x === ' ' && y === ' ' && !conflicted) continue
    out.push({
      path, oldPath: null, indexStatus: conflicted ? 'U' : x, worktreeStatus: conflicted ? 'U' : y, isStaged: x !== ' ', hasUnstaged: y !== ' ',
      isUntracked: y === '?', isConflicted: conflicted,
    })
  }
  return out
}

export function searchGitCommitsWeb(_repoRoot: string, query: string, _allRefs: boolean, maxCount = 80): GitCommitInfo[] {
  const q = String(query ?? '').trim().toLowerCase()
  const hit = (c: GitCommitInfo) => !q || [c.hash, c.shortHash, c.subject, c.author].some((v) => v.toLowerCase().includes(q))
  return COMMITS.filter(hit).slice(0, Math.max(0, maxCount)).map((c) => ({ ...c }))
}

export function exportGitDiffPatchWeb(repoRoot: string, leftRef: string, rightRef: string): string {
  const l = resolve(leftRef), r = resolve(rightRef)
  return compareGitRefsWeb(repoRoot, leftRef, rightRef).files.map((f) => exportUnifiedPatchWeb(`a/${f.path}`, `b/${f.path}`, l[f.path] ?? '', r[f.path] ?? '', 3)).join('\n')
}

export function exportGitDiffHtmlWeb(repoRoot: string, result: GitCompareResult): string {
  const e = escapeHtmlText
  const zh = documentLanguage().toLowerCase().startsWith('zh')
  const labels = zh ? ['变更文件：', '新增：', '修改：', '删除：', '重命名：'] : ['Files: ', 'Added: ', 'Modified: ', 'Deleted: ', 'Renamed: ']
  const s = result.stats
  const values = [s.totalFiles, s.added, s.modified, s.deleted, s.renamed]
  const names: Record<string, [string, string]> = { added: ['新增', 'Added'], modified: ['修改', 'Modified'], deleted: ['删除', 'Deleted'], renamed: ['重命名', 'Renamed'], typeChanged: ['类型变更', 'Type Changed'] }
  const rows = result.files.map((f) => {
    const [zhName, enName] = names[f.status] ?? ['类型变更', 'Type Changed']
    const path = f.status === 'renamed' && f.oldPath ? `${f.oldPath} → ${f.path}` : f.path
    return `<tr><td><span class="b ${e(f.status)}">${e(pickLocaleText(zhName, enName))}</span></td><td>${e(path)}</td><td class="add">+${f.additions}</td><td class="del">-${f.deletions}</td></tr>`
  })
  const style = `body{background:#f7f9fc;font-family:sans-serif}table{border-collapse:collapse}td,th{padding:3px 8px}.add{color:#15803d;font-weight:bold}.del{color:#dc2626;font-weight:bold}
.b{border-radius:8px;padding:1px 8px;background:#e2e8f0;color:#334155}.b.added{background:#dcfce7;color:#166534}.b.modified{background:#dbeafe;color:#1e40af}.b.deleted{background:#fee2e2;color:#991b1b}.b.renamed{background:#f3e8ff;color:#6b21a8}
@media (prefers-color-scheme:dark){body{background:#0f172a;color:#e2e8f0}.add{color:#34d399}.del{color:#f87171}.b{background:rgba(148,163,184,.22);color:#e2e8f0}.b.added{background:rgba(34,197,94,.22);color:#bbf7d0}.b.modified{background:rgba(59,130,246,.22);color:#bfdbfe}.b.deleted{background:rgba(239,68,68,.22);color:#fecaca}.b.renamed{background:rgba(168,85,247,.22);color:#e9d5ff}}
@media print{body{background:#fff}}`
  return `<!DOCTYPE html>\n<html lang="${e(documentLanguage())}"><head><meta charset="utf-8"><title>${e(translate('reportGitTitle'))}</title><style>${style}</style></head><body>` +
    `<h2>${e(translate('reportGitHeading'))}: ${e(repoOf(repoRoot))} (${e(result.leftRef)} ⇄ ${e(result.rightRef)})</h2>` +
    `<p>${labels.map((l, i) => `${e(l)}<b>${values[i]}</b>`).join(' &nbsp; ')} &nbsp; <span class="add">+${s.totalAdditions}</span> <span class="del">-${s.totalDeletions}</span></p>` +
    `<table><thead><tr><th>${e(translate('reportColStatus'))}</th><th>${e(translate('reportColPath'))}</th><th>+</th><th>-</th></tr></thead><tbody>${rows.join('\n')}</tbody></table></body></html>\n`
}

// Characters a POSIX shell or Git's own shell would act on inside the written lines; a "'" is written as '\''.
const UNSAFE_EXE = /[\u0000-\u001f\u007f-\u009f"$&;<>`|]/

export function configureGitExternalToolWeb(exePath?: string | null): string {
  const path = (String(exePath ?? '').trim() || 'paravonix').replace(/\\/g, '/')
  if (UNSAFE_EXE.test(path)) throw new Error('输入参数无效: 可执行文件路径包含非法或潜在 Shell 注入字符 / Executable path contains illegal or unsafe shell characters')
  const p = path.replace(/'/g, "'\\''")
  // Double-quoted for the shell that runs the line: \" and \$ reach Git as " and $, so Git fills in the variables.
  const cmd = (vars: string[]) => `"'${p}' --${vars.map((v) => ` \\"\\$${v}\\"`).join('')}"`
  return [
    'git config --global diff.tool paravonix',
    `git config --global difftool.paravonix.cmd ${cmd(['LOCAL', 'REMOTE'])}`,
    'git config --global difftool.prompt false',
    'git config --global merge.tool paravonix',
    `git config --global mergetool.paravonix.cmd ${cmd(['LOCAL', 'REMOTE', 'BASE', 'MERGED'])}`,
    'git config --global mergetool.paravonix.trustExitCode false',
  ].join('\n')
}
