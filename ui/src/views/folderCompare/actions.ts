// What the view's actions do to files and tabs; the view hands in its state and the commands.
import { formatBytes } from '../../core/highlight'
import type { FolderCompareResult, FolderEntryNode, Side, SideFileMeta } from './fcTypes'
import { contentDiffCount, differingEntries, isPureFolder, lastPathSegment, sidePath } from './folderLogic'

export const COPY_LIST_LIMIT = 500

type Level = 'info' | 'success' | 'error'
export interface ActionApi {
  copyPath(src: string, dst: string): Promise<unknown>
  /** Answers whether the item went for good (true) or to the Trash; nothing when the host does not say. */
  deletePath(target: string, permanent: boolean): Promise<{ permanent: boolean } | null | void>
  touchPath(target: string, timestampMs: number): Promise<unknown>
  renamePath(src: string, newName: string): Promise<unknown>
  createDirPath(parent: string, dirName: string): Promise<unknown>
  detectSessionKind(left: string, right: string): Promise<string>
}

export interface ActionCtx {
  result: FolderCompareResult | null
  selection: ReadonlySet<string>
  permanentDelete: boolean
  confirmBeforeDelete: boolean
  api: ActionApi
  confirm(message: string, opts: { title: string; danger: boolean }): Promise<boolean>
  prompt(message: string, def: string, opts: { title: string; placeholder?: string }): Promise<string | null>
  notify(message: string, level: Level): void
  openTab(kind: string, left: string, right: string, title: string): void
  recompare(): Promise<unknown>
  pick(zh: string, en: string): string
  word(side: Side): string
}

const errText = (e: unknown) => (e instanceof Error ? e.message : String(e))
const side = (e: FolderEntryNode, s: Side) => (s === 'left' ? e.left : e.right)
const rootOf = (r: FolderCompareResult, s: Side) => (s === 'left' ? r.leftRoot : r.rightRoot)
const isArchiveSide = (r: FolderCompareResult, s: Side) => (s === 'left' ? r.leftIsArchive : r.rightIsArchive)

// Names that differ only in bytes that are not UTF-8 reach the page as one shown path: a file operation on that
// path could act on the wrong one of them, so no operation takes such a path.
export function alikePaths(entries: readonly FolderEntryNode[]): Set<string> {
  const seen = new Set<string>()
  const alike = new Set<string>()
  for (const e of entries) {
    if (seen.has(e.relPath)) alike.add(e.relPath)
    seen.add(e.relPath)
  }
  return alike
}

// Selected entries in result order, without those inside a selected folder.
export function actionSet(entries: readonly FolderEntryNode[], selection: ReadonlySet<string>): FolderEntryNode[] {
  const chosen = selectedInOrder(entries, selection)
  const folders = chosen.filter((e) => e.isDir).map((e) => e.relPath + '/')
  return chosen.filter((e) => !folders.some((f) => e.relPath.startsWith(f)))
}

export function selectedInOrder(entries: readonly FolderEntryNode[], selection: ReadonlySet<string>): FolderEntryNode[] {
  const alike = alikePaths(entries)
  return entries.filter((e) => selection.has(e.relPath) && !alike.has(e.relPath))
}

function refuseAlike(ctx: ActionCtx): boolean {
  const r = ctx.result
  if (!r) return false
  const alike = alikePaths(r.entries)
  if (![...ctx.selection].some((p) => alike.has(p))) return false
  ctx.notify(ctx.pick('有名称仅在非 UTF-8 字节上不同的项目，窗口无法区分，已跳过', 'Items whose names differ only in bytes that are not UTF-8 cannot be told apart here; they were left alone'), 'info')
  return true
}

// A side whose name the listing refused carries no path: its shown name may be another file's, so nothing acts on it.
const unreachable = (m: SideFileMeta | null | undefined): boolean => !!m && m.fullPath === ''
function refuseUnreachable(ctx: ActionCtx, e: FolderEntryNode): void {
  ctx.notify(e.detail || ctx.pick('列表拒绝了该项的名称，无法对其操作', 'The listing refused this name; nothing can act on it'), 'error')
}

export interface SelectedPair { left: string; right: string; a: string; b: string; folderLike: boolean }

export function selectionPair(entries: readonly FolderEntryNode[], selection: ReadonlySet<string>): SelectedPair | null {
  if (selection.size !== 2) return null
  const chosen = selectedInOrder(entries, selection)
  if (chosen.length !== 2) return null
  const [x, y] = chosen
  const folderLike = (e: FolderEntryNode) => isPureFolder(e) || e.isArchive
  if (folderLike(x) !== folderLike(y)) return null
  let left = ''
  let right = ''
  let a = x.name
  let b = y.name
  if (x.left && y.left) { left = x.left.fullPath; right = y.left.fullPath }
  else if (x.right && y.right) { left = x.right.fullPath; right = y.right.fullPath }
  else if (x.left && y.right) { left = x.left.fullPath; right = y.right.fullPath }
  else if (y.left && x.right) { left = y.left.fullPath; right = x.right.fullPath; a = y.name; b = x.name }
  if (!left || !right || left === right) return null
  if (folderLike(x) && (left.includes('!/') || right.includes('!/'))) return null
  return { left, right, a, b, folderLike: folderLike(x) }
}

export async function openPair(ctx: ActionCtx, p: SelectedPair): Promise<void> {
  const title = `${p.a} ⇄ ${p.b}`
  if (p.folderLike) return ctx.openTab('folderCompare', p.left, p.right, title)
  try {
    const kind = await ctx.api.detectSessionKind(p.left, p.right)
    ctx.openTab(kind === 'folderCompare' ? 'textCompare' : kind, p.left, p.right, title)
  } catch (e) {
    ctx.notify(errText(e), 'error')
  }
}

export interface Pinned { side: Side; path: string; name: string; isDir: boolean }

export async function compareWithPin(ctx: ActionCtx, pin: Pinned, e: FolderEntryNode, s: Side): Promise<void> {
  const meta = side(e, s)
  if (!meta) return
  if (unreachable(meta)) return refuseUnreachable(ctx, e)
  const other = { path: meta.fullPath, name: e.name, isDir: meta.isDir }
  const [l, r] = pin.side === 'left' ? [pin, other] : [other, pin]
  const title = `${l.name} ⇄ ${r.name}`
  if (pin.isDir && other.isDir) return ctx.openTab('folderCompare', l.path, r.path, title)
  try {
    const kind = await ctx.api.detectSessionKind(l.path, r.path)
    ctx.openTab(kind === 'folderCompare' ? 'textCompare' : kind, l.path, r.path, title)
  } catch (err) {
    ctx.notify(errText(err), 'error')
  }
}

export async function copyEntries(ctx: ActionCtx, from: Side): Promise<number> {
  const r = ctx.result
  if (!r || !ctx.selection.size) return 0
  const to: Side = from === 'left' ? 'right' : 'left'
  if (isArchiveSide(r, to)) {
    ctx.notify(to === 'right' ? ctx.pick('右侧是只读压缩包，无法写入文件', 'Right side is a read-only archive')
      : ctx.pick('左侧是只读压缩包，无法写入文件', 'Left side is a read-only archive'), 'error')
    return 0
  }
  refuseAlike(ctx)
  let done = 0
  for (const e of actionSet(r.entries, ctx.selection)) {
    const src = side(e, from)
    if (!src) continue
    if (unreachable(src) || unreachable(side(e, to))) {
      refuseUnreachable(ctx, e)
      continue
    }
    if (src.isArchiveEntry && src.isDir) {
      ctx.notify(ctx.pick(`暂不支持直接复制压缩包内目录 (${e.name})，请选择具体文件`, `Select individual files to extract from archive (${e.name})`), 'info')
      continue
    }
    const dst = side(e, to)?.fullPath ?? sidePath(rootOf(r, to), e.relPath)
    try {
      await ctx.api.copyPath(src.fullPath, dst)
      done++
    } catch (err) {
      ctx.notify(ctx.pick(`复制失败 (${e.name}): ${errText(err)}`, `Copy failed (${e.name}): ${errText(err)}`), 'error')
    }
  }
  if (done > 0) {
    ctx.notify(ctx.pick(`已复制 ${done} 项`, `Copied ${done} item(s)`), 'success')
    await ctx.recompare()
  }
  return done
}

export async function deleteEntries(ctx: ActionCtx, s: Side): Promise<number> {
  const r = ctx.result
  if (!r || !ctx.selection.size) return 0
  if (isArchiveSide(r, s)) {
    ctx.notify(ctx.pick('无法删除只读压缩包内的条目', 'Cannot delete entries inside a read-only archive'), 'error')
    return 0
  }
  refuseAlike(ctx)
  const reachable = actionSet(r.entries, ctx.selection).filter((e) => {
    if (!unreachable(side(e, s))) return true
    refuseUnreachable(ctx, e)
    return false
  })
  const targets = reachable.map((e) => side(e, s)).filter((m) => m && !m.isArchiveEntry).map((m) => m!.fullPath)
  if (!targets.length) {
    ctx.notify(ctx.pick('选中项在该侧没有可删除的本地文件', 'No deletable local items on that side'), 'info')
    return 0
  }
  const permanent = ctx.permanentDelete
  if (ctx.confirmBeforeDelete) {
    const sideWord = s === 'left' ? ctx.pick('左侧', 'left') : ctx.pick('右侧', 'right')
    const n = targets.length
    const list = targets.slice(0, 5).join('\n')
    // A server keeps no Trash: its items are gone for good whatever the preference says.
    const remote = targets.filter(isRemotePath).length
    const toTrash = permanent ? 0 : n - remote
    const question = toTrash === n
      ? ctx.pick(`确定要将${sideWord}选中的 ${n} 项移至回收站吗？`, `Move ${n} selected ${sideWord} item(s) to the Recycle Bin / Trash?`)
      : toTrash === 0
        ? remote === n
          ? ctx.pick(`确定要永久删除${sideWord}选中的 ${n} 项远程项目吗？（远程服务器没有回收站，此操作不可恢复）`,
            `Permanently delete ${n} selected ${sideWord} remote item(s)? (The server has no Trash; this cannot be undone)`)
          : ctx.pick(`确定要永久删除${sideWord}选中的 ${n} 项吗？（此操作不可恢复）`, `Permanently delete ${n} selected ${sideWord} item(s)? (Cannot be undone)`)
        : ctx.pick(`确定要将${sideWord}选中的 ${toTrash} 项移至回收站，并永久删除 ${remote} 项远程项目吗？（远程删除不可恢复）`,
          `Move ${toTrash} selected ${sideWord} item(s) to the Recycle Bin / Trash and permanently delete ${remote} remote item(s)? (Remote deletions cannot be undone)`)
    const ok = toTrash === n
      ? await ctx.confirm(`${question}\n\n${list}`, { title: ctx.pick('移至回收站确认', 'Move to Recycle Bin'), danger: false })
      : await ctx.confirm(`${question}\n\n${list}`, { title: ctx.pick('永久删除确认', 'Confirm Permanent Delete'), danger: true })
    if (!ok) return 0
  }
  let trashed = 0
  let gone = 0
  let goneRemote = 0
  for (const t of targets) {
    try {
      const r = await ctx.api.deletePath(t, permanent)
      const forGood = r && typeof r === 'object' ? r.permanent : permanent || isRemotePath(t)
      if (!forGood) trashed++
      else {
        gone++
        if (isRemotePath(t)) goneRemote++
      }
    } catch (err) {
      ctx.notify(errText(err), 'error')
    }
  }
  if (trashed + gone > 0) {
    ctx.notify(deletedText(ctx.pick, trashed, gone, goneRemote > 0), 'success')
    await ctx.recompare()
  }
  return trashed + gone
}

export const isRemotePath = (p: string) => p.trim().startsWith('remote://')

// The delete item of a row's menu for one side: whether it can act, and whether its label says Trash. A server keeps
// no Trash, so a remote side's delete is final; a side whose name the listing refused has no path and nothing
// deletes it.
export function deleteMenuState(r: FolderCompareResult, e: FolderEntryNode, s: Side, permanent: boolean): { disabled: boolean; trash: boolean } {
  const m = side(e, s)
  const remote = isRemotePath(rootOf(r, s)) || (!!m && isRemotePath(m.fullPath))
  const disabled = !m || m.isArchiveEntry || isArchiveSide(r, s) || unreachable(m)
  return { disabled, trash: !permanent && !remote && !disabled }
}

/** The result of a delete, each kind counted as it was done. */
export function deletedText(pick: (zh: string, en: string) => string, trashed: number, gone: number, remote: boolean): string {
  if (!gone) return pick(`已移至回收站 ${trashed} 项`, `Moved ${trashed} item(s) to Trash`)
  if (!trashed) return remote ? pick(`已永久删除 ${gone} 项`, `Deleted ${gone} item(s) permanently`) : pick(`已永久删除 ${gone} 项`, `Permanently deleted ${gone} item(s)`)
  return pick(`已移至回收站 ${trashed} 项，已永久删除 ${gone} 项`, `Moved ${trashed} item(s) to Trash, deleted ${gone} item(s) permanently`)
}

export async function touchEntries(ctx: ActionCtx, from: Side): Promise<number> {
  const r = ctx.result
  if (!r) return 0
  const to: Side = from === 'left' ? 'right' : 'left'
  if (isArchiveSide(r, to)) {
    ctx.notify(ctx.pick('无法修改只读压缩包内条目的时间戳', 'Cannot modify timestamps inside an archive'), 'error')
    return 0
  }
  refuseAlike(ctx)
  let done = 0
  for (const e of selectedInOrder(r.entries, ctx.selection)) {
    const src = side(e, from)
    const dst = side(e, to)
    if (!src || !dst || e.isDir || dst.isArchiveEntry) continue
    if (unreachable(src) || unreachable(dst)) {
      refuseUnreachable(ctx, e)
      continue
    }
    try {
      await ctx.api.touchPath(dst.fullPath, src.modifiedMs)
      done++
    } catch (err) {
      ctx.notify(errText(err), 'error')
    }
  }
  if (done > 0) {
    ctx.notify(ctx.pick(`已同步 ${done} 项时间戳`, `Synced timestamps for ${done} item(s)`), 'success')
    await ctx.recompare()
  }
  return done
}

// eslint-disable-next-line no-control-regex
const badName = (n: string) => n === '.' || n === '..' || /[\\/\u0000]/.test(n)

export async function renameEntry(ctx: ActionCtx, e: FolderEntryNode, s: Side): Promise<void> {
  const meta = side(e, s)
  if (!meta) return
  if (unreachable(meta)) return refuseUnreachable(ctx, e)
  if (ctx.result && alikePaths(ctx.result.entries).has(e.relPath)) {
    refuseAlike({ ...ctx, selection: new Set([e.relPath]) })
    return
  }
  if (meta.isArchiveEntry) {
    ctx.notify(ctx.pick('暂不支持直接重命名压缩包内条目', 'Cannot rename entries inside archives'), 'error')
    return
  }
  const w = ctx.word(s)
  const answer = await ctx.prompt(ctx.pick(`重命名${w}项目 "${e.name}" 为：`, `Rename ${w} item "${e.name}" to:`), e.name, { title: ctx.pick('重命名', 'Rename') })
  const name = (answer ?? '').trim()
  if (!name || name === e.name) return
  if (badName(name)) {
    ctx.notify(ctx.pick('新名称不能包含路径分隔符或非法字符', 'Invalid name: path separators are not allowed'), 'error')
    return
  }
  try {
    const out = await ctx.api.renamePath(meta.fullPath, name)
    const shown = lastPathSegment(typeof out === 'string' ? out : name)
    ctx.notify(ctx.pick(`已重命名为: ${shown}`, `Renamed to: ${shown}`), 'success')
    await ctx.recompare()
  } catch (err) {
    ctx.notify(ctx.pick(`重命名失败: ${errText(err)}`, `Rename failed: ${errText(err)}`), 'error')
  }
}

export function newFolderParent(r: FolderCompareResult, e: FolderEntryNode, s: Side): string {
  const meta = side(e, s)
  if (meta?.isDir) return meta.fullPath
  if (e.parentRel) return sidePath(rootOf(r, s), e.parentRel)
  return rootOf(r, s)
}

export async function newFolder(ctx: ActionCtx, e: FolderEntryNode, s: Side): Promise<void> {
  const r = ctx.result
  if (!r) return
  if (isArchiveSide(r, s)) {
    ctx.notify(ctx.pick('压缩包为只读，无法新建文件夹', 'Cannot create folders inside a read-only archive'), 'error')
    return
  }
  const parent = newFolderParent(r, e, s)
  const folder = lastPathSegment(parent) || parent
  const w = ctx.word(s)
  const answer = await ctx.prompt(ctx.pick(`在${w}目录「${folder}」中新建子文件夹：`, `New folder name inside ${w} "${folder}":`), '',
    { title: ctx.pick('新建文件夹', 'New Folder'), placeholder: ctx.pick('输入文件夹名称...', 'Folder name...') })
  if (answer === null) return
  const name = answer.trim()
  if (!name || badName(name)) {
    ctx.notify(ctx.pick('文件夹名称无效（不能包含路径分隔符）', 'Invalid folder name'), 'error')
    return
  }
  try {
    await ctx.api.createDirPath(parent, name)
    ctx.notify(ctx.pick(`已新建文件夹: ${name}`, `Created folder: ${name}`), 'success')
    await ctx.recompare()
  } catch (err) {
    ctx.notify(ctx.pick(`新建文件夹失败: ${errText(err)}`, `Create folder failed: ${errText(err)}`), 'error')
  }
}

export function revealTarget(fullPath: string): string {
  const i = fullPath.indexOf('!/')
  return i < 0 ? fullPath : fullPath.slice(0, i)
}

// Markdown summary of the differing entries; at most 500 rows and a line for the rest.
export function copyListText(r: FolderCompareResult, pick: (zh: string, en: string) => string, label: (e: FolderEntryNode) => string): { text: string; count: number } {
  const s = r.stats
  const diffs = differingEntries(r.entries)
  const size = (m: FolderEntryNode['left']) => (m && !m.isDir ? formatBytes(m.size) : '—')
  const lines = [
    `# Paravonix ${pick('文件夹对比摘要', 'Folder Compare Summary')}`,
    `- ${pick('左侧', 'Left')}: \`${r.leftRoot}\``,
    `- ${pick('右侧', 'Right')}: \`${r.rightRoot}\``,
    `- ${pick('统计', 'Stats')}: ${pick('总文件', 'Total')} ${s.totalItems} | ${pick('内容差异', 'Content Diff')} ${contentDiffCount(r)} | ` +
      `${pick('仅左侧', 'Left Only')} ${s.leftOrphanFiles} | ${pick('仅右侧', 'Right Only')} ${s.rightOrphanFiles} | ${pick('相同', 'Same')} ${s.sameFiles}`,
    '',
  ]
  if (!diffs.length) {
    lines.push(pick('✅ 两侧文件夹内容完全一致。', '✅ Both folders are completely identical.'))
  } else {
    lines.push(`| ${pick('状态', 'Status')} | ${pick('相对路径', 'Relative Path')} | ${pick('左侧大小', 'Left Size')} | ${pick('右侧大小', 'Right Size')} |`)
    lines.push('| --- | --- | ---: | ---: |')
    for (const e of diffs.slice(0, COPY_LIST_LIMIT)) lines.push(`| ${label(e)} | \`${e.relPath}\` | ${size(e.left)} | ${size(e.right)} |`)
    if (diffs.length > COPY_LIST_LIMIT) {
      const more = diffs.length - COPY_LIST_LIMIT
      lines.push('', pick(`… 另有 ${more} 项未列出`, `… and ${more} more item(s)`))
    }
  }
  return { text: lines.join('\n'), count: diffs.length }
}

export function snapshotDefaultName(now: Date = new Date()): string {
  return `paravonix-snapshot-${now.toISOString().slice(0, 10)}.pvsnap`
}

export function withBom(text: string): string {
  return text.startsWith('\uFEFF') ? text : '\uFEFF' + text
}
