// Folder sync planning and execution, three-way folder classification and merge execution of the page.
import { callBridge } from '../core/host'
import type {
  FolderMergeAction, FolderMergeEntry, FolderMergePlan, FolderMergeReport, FolderMergeStats, FolderMergeStatus,
  SyncAction, SyncActionItem, SyncExecutionReport, SyncPlan, SyncPreset,
} from '../core/wire/folderSync'
import { pickLocaleText } from '../i18n'
import { isDocumentPath } from './documentText'
import { copyFileKeepingTimeWeb, deletePathWeb, getHarmonyBridge, isProbablyBinary, readRawBytesWeb, readTextFileWeb, writeRawBytesWeb, createDirPathWeb } from './fileStore'
import type { FolderCompareOptions, SideFileMeta } from '../core/wire/folderCompare'
import { FOLDER_DETAIL_UNREADABLE, compareFoldersWeb, compileMaskList, listTreeWeb, maskHitsList, type ListedItem } from './folderCompare'
import { mergeThreeWayWeb } from './textDiff'

const TEXT_LIMIT = 4 * 1024 * 1024

const t = pickLocaleText
const TRUNCATED = () => t('目录扫描因条目或深度上限被截断，出于安全已禁用镜像删除', 'Directory listing was truncated — mirror deletion disabled for safety')

export async function planFolderSyncWeb(leftRoot: string, rightRoot: string, preset: SyncPreset, options?: FolderCompareOptions | null): Promise<SyncPlan> {
  const cmp = await compareFoldersWeb(leftRoot, rightRoot, options)
  const truncated = !!cmp.truncated
  const items: SyncActionItem[] = []
  for (const e of cmp.entries) {
    if (e.isDir || e.status === 'same') continue
    if (e.status === 'error') {
      // Shown, never carried out: a copy would replace a side it never read, a delete remove one.
      items.push({ relPath: e.relPath, isDir: false, action: 'skip', enabled: false, size: 0, reason: e.detail ?? FOLDER_DETAIL_UNREADABLE, unreadable: true })
      continue
    }
    // A renamed entry is an orphan of its side: the pair's other name is a different path.
    const status = e.status === 'renamed' ? (e.left ? 'leftOrphan' : 'rightOrphan') : e.status
    const ls = e.left?.size ?? 0, rs = e.right?.size ?? 0
    let item: [SyncAction, number, string] | null = null
    switch (preset) {
      case 'updateLeftToRight':
        if (status === 'leftOrphan' || status === 'leftNewer' || status === 'diff') item = ['copyLeftToRight', ls, t('更新右侧', 'Update right')]
        break
      case 'updateRightToLeft':
        if (status === 'rightOrphan' || status === 'rightNewer' || status === 'diff') item = ['copyRightToLeft', rs, t('更新左侧', 'Update left')]
        break
      case 'mirrorLeftToRight':
        if (status === 'rightOrphan') item = truncated ? ['skip', rs, TRUNCATED()] : ['deleteRight', rs, t('镜像删除右侧', 'Mirror: delete right')]
        else item = ['copyLeftToRight', ls, t('镜像同步到右侧', 'Mirror to right')]
        break
      case 'mirrorRightToLeft':
        if (status === 'leftOrphan') item = truncated ? ['skip', ls, TRUNCATED()] : ['deleteLeft', ls, t('镜像删除左侧', 'Mirror: delete left')]
        else item = ['copyRightToLeft', rs, t('镜像同步到左侧', 'Mirror to left')]
        break
      case 'twoWayUpdate':
        if (status === 'leftOrphan' || status === 'leftNewer') item = ['copyLeftToRight', ls, t('双向同步 → 右侧', 'Two-way sync → right')]
        else if (status === 'rightOrphan' || status === 'rightNewer') item = ['copyRightToLeft', rs, t('双向同步 → 左侧', 'Two-way sync → left')]
        else item = ['conflict', Math.max(ls, rs), t('双方同时修改（冲突）', 'Changed on both sides (conflict)')]
        break
    }
    if (!item) continue
    const [action, size, reason] = item
    items.push({ relPath: e.relPath, isDir: false, action, enabled: action !== 'conflict' && action !== 'skip', size, reason })
  }
  const count = (a: SyncAction) => items.filter((i) => i.action === a).length
  const plan: SyncPlan = {
    preset, leftRoot, rightRoot, items, copyToRightCount: count('copyLeftToRight'), copyToLeftCount: count('copyRightToLeft'),
    deleteLeftCount: count('deleteLeft'), deleteRightCount: count('deleteRight'), conflictCount: count('conflict'),
    totalTransferBytes: items.filter((i) => i.action.startsWith('copy')).reduce((a, i) => a + i.size, 0),
  }
  if (truncated) plan.truncated = true
  return plan
}

const join = (root: string, rel: string) => (root.endsWith('/') ? root + rel : `${root}/${rel}`)
const errText = (e: unknown) => (e instanceof Error ? e.message : String(e))

function unsafeRel(rel: string, emptyComponents: boolean): boolean {
  if (!rel || rel.includes('\0') || rel.includes('\\') || rel.startsWith('/')) return true
  return rel.split('/').some((c) => c === '.' || c === '..' || (emptyComponents && c === ''))
}

export async function executeFolderSyncWeb(leftRoot: string, rightRoot: string, items: SyncActionItem[]): Promise<SyncExecutionReport> {
  const report: SyncExecutionReport = { copiedFiles: 0, deletedItems: 0, skippedItems: 0, bytesTransferred: 0, errors: [] }
  for (const it of items ?? []) {
    if (!it.enabled || it.action === 'skip' || it.action === 'conflict') {
      report.skippedItems++
      continue
    }
    if (unsafeRel(it.relPath, false)) {
      report.errors.push(`非法相对路径 / Unsafe relative path: ${it.relPath}`)
      continue
    }
    const l = join(leftRoot, it.relPath), r = join(rightRoot, it.relPath)
    try {
      if (it.action === 'copyLeftToRight' || it.action === 'copyRightToLeft') {
        const [src, dst] = it.action === 'copyLeftToRight' ? [l, r] : [r, l]
        await copyFileKeepingTimeWeb(src, dst)
        report.copiedFiles++
        report.bytesTransferred += it.size
      } else {
        const target = it.action === 'deleteLeft' ? l : r
        if (getHarmonyBridge() && !target.startsWith('demo://')) {
          if (!(await callBridge('deletePath', target))) throw new Error('删除失败 / Delete failed')
        } else await deletePathWeb(target)
        report.deletedItems++
      }
    } catch (e) {
      report.errors.push(`${it.relPath}: ${errText(e)}`)
    }
  }
  return report
}

// ---- three-way ----

const sameBytes = (a: Uint8Array, b: Uint8Array) => a.length === b.length && a.every((v, i) => v === b[i])
const statKey: Record<FolderMergeStatus, keyof FolderMergeStats> = {
  unchanged: 'unchanged', changedLeft: 'changedLeft', changedRight: 'changedRight', changedBothSame: 'changedBothSame', conflict: 'conflicts',
  addedLeft: 'addedLeft', addedRight: 'addedRight', addedBothSame: 'addedBothSame', deletedLeft: 'deletedLeft', deletedRight: 'deletedRight',
  deletedBoth: 'deletedBoth',
}

export async function compareFoldersThreeWayWeb(leftRoot: string, baseRoot: string, rightRoot: string, options?: FolderCompareOptions | null): Promise<FolderMergePlan> {
  const started = performance.now()
  const o = options ?? {}
  const [L, B, R] = await Promise.all([listTreeWeb(leftRoot), listTreeWeb(baseRoot), listTreeWeb(rightRoot)])
  const includes = compileMaskList(o.includeMasks), excludes = compileMaskList(o.excludeMasks)
  const paths = [...new Set([...L.items.keys(), ...B.items.keys(), ...R.items.keys()])].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0))
  const stats: FolderMergeStats = {
    totalFiles: 0, unchanged: 0, changedLeft: 0, changedRight: 0, changedBothSame: 0, conflicts: 0, addedLeft: 0, addedRight: 0,
    addedBothSame: 0, deletedLeft: 0, deletedRight: 0, deletedBoth: 0, autoMergeableConflicts: 0, elapsedMs: 0,
  }
  const meta = (x: ListedItem | undefined): SideFileMeta | null =>
    x ? { fullPath: x.fullPath, size: x.size, modifiedMs: x.modifiedMs, isDir: x.isDir, isArchiveEntry: false, crc32: null } : null
  const entries: FolderMergeEntry[] = []
  for (const rel of paths) {
    const depth = (rel.match(/\//g) ?? []).length
    if (typeof o.maxDepth === 'number' && depth >= o.maxDepth) continue
    if (excludes.length && maskHitsList(excludes, rel)) continue
    const l = L.items.get(rel), b = B.items.get(rel), r = R.items.get(rel)
    const dir = !!(l?.isDir || b?.isDir || r?.isDir)
    if (!dir && includes.length && !maskHitsList(includes, rel)) continue
    const cut = rel.lastIndexOf('/')
    const e: FolderMergeEntry = {
      relPath: rel, name: rel.slice(cut + 1), parentRel: cut < 0 ? '' : rel.slice(0, cut), depth, isDir: dir, status: 'unchanged',
      action: 'skip', left: meta(l), base: meta(b), right: meta(r), isText: false, autoMergeable: null, detail: null,
    }
    const set = (status: FolderMergeStatus, action: FolderMergeAction, detail: string | null = null) => {
      e.status = status
      e.action = action
      e.detail = detail
    }
    if (dir) {
      if (l && b && r) set('unchanged', 'skip')
      else if (!b) set(l && r ? 'addedBothSame' : l ? 'addedLeft' : 'addedRight', r && !l ? 'takeRight' : 'takeLeft')
      else set(!l && !r ? 'deletedBoth' : !l ? 'deletedLeft' : 'deletedRight', 'delete')
      entries.push(e)
      continue
    }
    const read = async (x: ListedItem | undefined) => (x ? readRawBytesWeb(x.fullPath).catch(() => null) : undefined)
    const [lb, bb, rb] = await Promise.all([read(l), read(b), read(r)])
    const first = lb ?? rb ?? bb
    e.isText = !isDocumentPath(rel) && !!first && first.length <= TEXT_LIMIT && !isProbablyBinary(first)
    if (lb === null || bb === null || rb === null) {
      set('conflict', 'unresolved', FOLDER_DETAIL_UNREADABLE)
      e.autoMergeable = false
      e.unreadable = true
    } else if (lb && bb && rb) {
      const le = sameBytes(lb, bb), re = sameBytes(rb, bb)
      if (le && re) set('unchanged', 'takeBase')
      else if (re) set('changedLeft', 'takeLeft')
      else if (le) set('changedRight', 'takeRight')
      else if (sameBytes(lb, rb)) set('changedBothSame', 'takeLeft')
      else if (e.isText) {
        const dec = (x: Uint8Array) => new TextDecoder().decode(x)
        const m = mergeThreeWayWeb(dec(lb), dec(bb), dec(rb))
        if (m.conflictCount === 0) {
          set('conflict', 'mergeText', t(`可自动三路文本合并（${m.autoMergedCount} 处非重叠改动）`, `Auto-mergeable (${m.autoMergedCount} non-overlapping changes)`))
          e.autoMergeable = true
        } else {
          set('conflict', 'unresolved', t(`存在 ${m.conflictCount} 处文本冲突`, `${m.conflictCount} text conflict(s)`))
          e.autoMergeable = false
        }
      } else {
        set('conflict', 'unresolved', isDocumentPath(rel)
          ? t('两侧文档文件同时改动，请手动选择保留版本', 'Document file changed on both sides; choose a version to keep')
          : t('两侧二进制文件同时改动', 'Binary file changed on both sides'))
        e.autoMergeable = false
      }
    } else if (!bb) {
      if (lb && rb) sameBytes(lb, rb) ? set('addedBothSame', 'takeLeft') : set('conflict', 'unresolved', t('两侧同时新增同名但内容不同的文件', 'Added on both sides with different content'))
      else if (lb) set('addedLeft', 'takeLeft')
      else set('addedRight', 'takeRight')
    } else if (!lb) {
      if (!rb) set('deletedBoth', 'delete')
      else if (sameBytes(rb, bb)) set('deletedLeft', 'delete')
      else set('conflict', 'unresolved', t('左侧删除但右侧有修改', 'Deleted on left, modified on right'))
    } else {
      if (sameBytes(lb, bb)) set('deletedRight', 'delete')
      else set('conflict', 'unresolved', t('右侧删除但左侧有修改', 'Deleted on right, modified on left'))
    }
    stats.totalFiles++
    ;(stats[statKey[e.status]] as number)++
    if (e.status === 'conflict' && e.autoMergeable === true) stats.autoMergeableConflicts++
    entries.push(e)
  }
  stats.elapsedMs = Math.round(performance.now() - started)
  const plan: FolderMergePlan = { leftRoot, baseRoot, rightRoot, entries, stats, permanentDelete: false }
  if (L.truncated || B.truncated || R.truncated) plan.truncated = true
  return plan
}

export async function executeFolderMergeWeb(plan: FolderMergePlan, outputDir: string): Promise<FolderMergeReport> {
  const root = outputDir.replace(/\/+$/, '')
  const report: FolderMergeReport = { outputRoot: root, writtenFiles: 0, autoMergedFiles: 0, deletedItems: 0, createdDirs: 0, skippedItems: 0, bytesWritten: 0, conflicts: [], errors: [] }
  const kept = new Set<string>()
  const deletes: FolderMergeEntry[] = []
  const side = (m: SideFileMeta | null) => m?.fullPath ?? null
  for (const e of plan.entries ?? []) {
    if (unsafeRel(e.relPath, true)) {
      report.errors.push(`非法相对路径 / Unsafe relative path: ${e.relPath}`)
      continue
    }
    if (e.action === 'skip') {
      report.skippedItems++
      continue
    }
    if (e.action === 'delete') {
      deletes.push(e)
      continue
    }
    const parts = e.relPath.split('/')
    for (let i = 1; i < parts.length; i++) kept.add(parts.slice(0, i).join('/'))
    if (e.isDir) kept.add(e.relPath)
    const out = `${root}/${e.relPath}`
    // Each conflict is also an item left alone, as the native merge counts it.
    const conflict = (reason: string, isText: boolean) => {
      report.conflicts.push({ relPath: e.relPath, reason, leftPath: side(e.left), basePath: side(e.base), rightPath: side(e.right), outputPath: out, isText })
      report.skippedItems++
    }
    if (e.action === 'unresolved') {
      conflict(e.detail ?? t('未解决的三方合并冲突', 'Unresolved three-way merge conflict'), e.isText)
      continue
    }
    try {
      if (e.isDir) {
        let cur = root
        for (const p of parts) {
          await createDirPathWeb(cur, p).catch(() => undefined)
          cur = `${cur}/${p}`
        }
        report.createdDirs++
        continue
      }
      if (e.action === 'takeLeft' || e.action === 'takeRight' || e.action === 'takeBase') {
        const src = e.action === 'takeLeft' ? e.left : e.action === 'takeRight' ? e.right : e.base
        if (!src) throw new Error(`无法读取文件 / Cannot read the file: ${e.relPath}`)
        const bytes = await readRawBytesWeb(src.fullPath)
        await writeRawBytesWeb(out, bytes.slice(), false)
        report.writtenFiles++
        report.bytesWritten += bytes.length
      } else if (e.action === 'mergeText') {
        if (isDocumentPath(e.relPath)) {
          conflict(t('文档容器文件不支持自动纯文本合并，请显式选择保留左侧、右侧或基准版本', 'Document container files cannot be auto-merged as plain text; choose Take Left, Take Right, or Take Base'), false)
          continue
        }
        const txt = async (m: SideFileMeta | null) => (m ? (await readTextFileWeb(m.fullPath)).content : '')
        const [l, b, r] = await Promise.all([txt(e.left), txt(e.base), txt(e.right)])
        const m = mergeThreeWayWeb(l, b, r)
        if (m.conflictCount) {
          conflict(t(`自动合并存在 ${m.conflictCount} 处冲突`, `Auto-merge has ${m.conflictCount} conflict(s)`), true)
          continue
        }
        const bytes = new TextEncoder().encode(m.mergedText)
        await writeRawBytesWeb(out, bytes, false)
        report.writtenFiles++
        report.autoMergedFiles++
        report.bytesWritten += bytes.length
      } else report.skippedItems++
    } catch (err) {
      report.errors.push(`${e.relPath}: ${errText(err)}`)
    }
  }
  const slashes = (p: string) => (p.match(/\//g) ?? []).length
  deletes.sort((a, b) => slashes(b.relPath) - slashes(a.relPath) || Number(a.isDir) - Number(b.isDir) || b.relPath.length - a.relPath.length || b.relPath.localeCompare(a.relPath))
  const deletedDirs: string[] = []
  for (const e of deletes) {
    if (deletedDirs.some((d) => e.relPath.startsWith(d + '/'))) continue
    if (e.isDir && kept.has(e.relPath)) {
      report.skippedItems++
      continue
    }
    try {
      await deletePathWeb(`${root}/${e.relPath}`)
      report.deletedItems++
      if (e.isDir) deletedDirs.push(e.relPath)
    } catch (err) {
      if (!e.isDir) report.errors.push(`${e.relPath}: ${errText(err)}`)
    }
  }
  return report
}
