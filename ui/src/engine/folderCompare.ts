// Folder listing, two-way folder compare with rename detection, duplicates and the CSV report of the page.
import { callBridge } from '../core/host'
import { pickLocaleText } from '../i18n'
import { isDocumentPath, extractDocumentText } from './documentText'
import { isZipFamilyPath, type ZipArchive } from './zipReader'
import {
  CHUNK, STREAM_THRESHOLD, archiveForPath, cancellationError, decodeTextWithEncoding, getHarmonyBridge, isHostPath, isProbablyBinary,
  isStreamable, memoryEntries, openRandomAccessWeb, readRawBytesWeb, sha256Hex, StreamingSha256, streamedEqualWeb,
} from './fileStore'
import { diffTextsWeb, type TextDiffOptions } from './textDiff'
import type { FolderCompareOptions, FolderCompareResult, FolderCompareStats, FolderEntryNode, SideFileMeta } from '../core/wire/folderCompare'

export const FOLDER_DETAIL_UNREADABLE = '无法读取，未能比较内容 / Unreadable — content not compared'
export const FOLDER_UNREADABLE_IN_BROWSER = '浏览器无法读取此文件夹：请用“浏览”打开或拖放到这里 / This folder cannot be read in a browser: open it with Browse or drop it here'

const MEMORY_BUDGET = 64 * 1024 * 1024
const PROGRESS_MS = 48
const FINGERPRINT_PIECE = 8192
const FINGERPRINT_ABOVE = 65536
const SIMILAR_MAX = 64
const SIMILAR_BYTES = 262144
const SIMILAR_THRESHOLD = 0.7

// The page writes every field of its entries, counts included.
type BuiltEntry = FolderEntryNode & Required<Pick<FolderEntryNode, 'contentDiff' | 'diffChildCount'>>

export interface ListedItem extends SideFileMeta {
  relPath: string
}
export interface Listing {
  items: Map<string, ListedItem>
  truncated: boolean
}
export interface CompareHooks {
  signal?: AbortSignal
  onScanProgress?: (count: number, root: string, treesListed: number) => void
  onProgress?: (done: number, total: number, relPath: string) => void
}

const ordinal = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0)
const checkAbort = (signal?: AbortSignal) => {
  if (signal?.aborted) throw cancellationError()
}
// Ends the wait on an outside answer as soon as the signal fires.
function abortable<T>(p: Promise<T>, signal?: AbortSignal): Promise<T> {
  if (!signal) return p
  checkAbort(signal)
  return new Promise<T>((resolve, reject) => {
    const onAbort = () => reject(cancellationError())
    signal.addEventListener('abort', onAbort, { once: true })
    p.then(resolve, reject).finally(() => signal.removeEventListener('abort', onAbort))
  })
}

// ---- listing ----

export async function listTreeWeb(root: string, signal?: AbortSignal): Promise<Listing> {
  const items = new Map<string, ListedItem>()
  const base = root.replace(/\/+$/, '')
  const addParents = (rel: string, modifiedMs: number, full: (r: string) => string, archive: boolean) => {
    const parts = rel.split('/')
    for (let i = 1; i < parts.length; i++) {
      const p = parts.slice(0, i).join('/')
      if (!items.has(p)) items.set(p, { relPath: p, fullPath: full(p), size: 0, modifiedMs, isDir: true, isArchiveEntry: archive, crc32: null })
    }
  }
  if (isZipFamilyPath(base)) {
    const archive: ZipArchive = await abortable(archiveForPath(base), signal)
    let n = 0
    for (const e of archive.entries) {
      if (++n % 2048 === 0) checkAbort(signal)
      const full = (r: string) => `${base}!/${r}`
      addParents(e.relPath, e.modifiedMs, full, true)
      items.set(e.relPath, { relPath: e.relPath, fullPath: full(e.relPath), size: e.size, modifiedMs: e.modifiedMs, isDir: e.isDir, isArchiveEntry: true, crc32: e.isDir ? null : e.crc32 })
    }
    return { items, truncated: false }
  }
  // Without the HarmonyOS bridge the page reads no host folder, only what it holds itself under the path.
  if (base.startsWith('demo://') || !getHarmonyBridge()) {
    const prefix = base + '/'
    for (const [path, size, time] of memoryEntries()) {
      if (!path.startsWith(prefix)) continue
      const rel = path.slice(prefix.length)
      addParents(rel, 0, (r) => prefix + r, false)
      items.set(rel, { relPath: rel, fullPath: path, size, modifiedMs: time || Date.now(), isDir: false, isArchiveEntry: false, crc32: null })
    }
    if (!items.size && isHostPath(base)) throw new Error(FOLDER_UNREADABLE_IN_BROWSER)
    return { items, truncated: false }
  }
  {
    const text = await abortable(Promise.resolve(callBridge('listDirectoryJson', base)), signal)
    const v = JSON.parse(String(text ?? '[]'))
    const list: ListedItem[] = Array.isArray(v) ? v : Array.isArray(v?.entries) ? v.entries : []
    for (const e of list) {
      items.set(e.relPath, {
        relPath: e.relPath, fullPath: e.fullPath, size: Number(e.size) || 0, modifiedMs: Number(e.modifiedMs) || 0, isDir: !!e.isDir,
        isArchiveEntry: !!e.isArchiveEntry, crc32: typeof e.crc32 === 'number' ? e.crc32 : null,
      })
    }
    return { items, truncated: !Array.isArray(v) && v?.truncated === true }
  }
}

// ---- masks ----

export function compileMask(mask: string): RegExp {
  let out = ''
  const m = mask.trim().replace(/\\/g, '/')
  for (let i = 0; i < m.length; i++) {
    const c = m[i]
    if (c === '*' && m[i + 1] === '*') {
      out += '.*'
      i++
    } else if (c === '*') out += '[^/]*'
    else if (c === '?') out += '[^/]'
    else if ('.+^${}()|[]\\'.includes(c)) out += '\\' + c
    else out += c
  }
  return new RegExp(`^${out}$`, 'is')
}
interface Mask { re: RegExp; path: boolean }
const compileMasks = (ms: readonly string[] | undefined): Mask[] =>
  (ms ?? []).filter((m) => typeof m === 'string' && m.trim()).map((m) => ({ re: compileMask(m), path: m.replace(/\\/g, '/').includes('/') }))
function maskHits(masks: Mask[], rel: string): boolean {
  const parts = rel.split('/')
  return masks.some((m) => (m.path ? m.re.test(rel) : parts.some((p) => m.re.test(p))))
}

// ---- content ----

function text(zh: string, en: string): string {
  return pickLocaleText(zh, en)
}

interface PairOutcome { same: boolean; detail: string | null }

async function readWholeOrStream(a: ListedItem, b: ListedItem): Promise<boolean> {
  const big = a.size > STREAM_THRESHOLD || b.size > STREAM_THRESHOLD
  const streamable = isStreamable(a.fullPath) && isStreamable(b.fullPath)
  if (big && streamable) return streamedEqualWeb(a.fullPath, b.fullPath)
  try {
    const [x, y] = await Promise.all([readRawBytesWeb(a.fullPath), readRawBytesWeb(b.fullPath)])
    if (x.length !== y.length) return false
    for (let i = 0; i < x.length; i++) if (x[i] !== y[i]) return false
    return true
  } catch (e) {
    if (streamable) return streamedEqualWeb(a.fullPath, b.fullPath)
    throw e
  }
}

async function comparePair(a: ListedItem, b: ListedItem, o: FolderCompareOptions): Promise<PairOutcome> {
  if (o.criteria === 'rulesBased' && a.size <= STREAM_THRESHOLD && b.size <= STREAM_THRESHOLD) {
    const [x, y] = await Promise.all([readRawBytesWeb(a.fullPath), readRawBytesWeb(b.fullPath)])
    if (x.length === y.length && x.every((v, i) => v === y[i])) return { same: true, detail: null }
    const rules: TextDiffOptions = { ...(o.textRules ?? {}), computeInline: false }
    const binary = { same: false, detail: text('二进制内容不同', 'Binary content differs') }
    if (isDocumentPath(a.fullPath) && isDocumentPath(b.fullPath)) {
      let l: string, r: string
      try {
        const [ea, eb] = await Promise.all([extractDocumentText(a.fullPath, x), extractDocumentText(b.fullPath, y)])
        if (!ea?.text || !eb?.text) return binary
        l = ea.text
        r = eb.text
      } catch {
        return binary
      }
      const n = diffTextsWeb(l, r, rules).hunks.length
      return n === 0 ? { same: true, detail: text('文档正文按规则一致', 'Document body matches by rules') } : { same: false, detail: text(`${n} 处文档正文差异`, `${n} document body diff(s)`) }
    }
    if (isProbablyBinary(x) || isProbablyBinary(y)) return binary
    const n = diffTextsWeb(decodeTextWithEncoding(x).text, decodeTextWithEncoding(y).text, rules).hunks.length
    return n === 0 ? { same: true, detail: text('按规则一致', 'Matches by rules') } : { same: false, detail: text(`${n} 处文本差异`, `${n} text diff(s)`) }
  }
  return { same: await readWholeOrStream(a, b), detail: null }
}

// ---- compare ----

export async function compareFoldersWeb(leftRoot: string, rightRoot: string, options?: FolderCompareOptions | null, hooks?: CompareHooks): Promise<FolderCompareResult> {
  const started = performance.now()
  const o: FolderCompareOptions = { criteria: 'binary', ...(options ?? {}) }
  const criteria = o.criteria ?? 'binary'
  const tolMs = (typeof o.timestampToleranceSecs === 'number' ? o.timestampToleranceSecs : 2) * 1000
  const signal = hooks?.signal
  let listed = 0
  const list = async (root: string) => {
    const l = await listTreeWeb(root, signal)
    hooks?.onScanProgress?.(l.items.size, root, ++listed)
    return l
  }
  const [L, R] = await Promise.all([list(leftRoot), list(rightRoot)])
  const includes = compileMasks(o.includeMasks), excludes = compileMasks(o.excludeMasks)
  const paths = [...new Set([...L.items.keys(), ...R.items.keys()])].sort(ordinal)
  interface Work { rel: string; l: ListedItem | undefined; r: ListedItem | undefined; dir: boolean; outcome?: PairOutcome | 'unreadable' }
  const works: Work[] = []
  const queue: Work[] = []
  for (const rel of paths) {
    const depth = (rel.match(/\//g) ?? []).length
    if (typeof o.maxDepth === 'number' && depth >= o.maxDepth) continue
    if (excludes.length && maskHits(excludes, rel)) continue
    const l = L.items.get(rel), r = R.items.get(rel)
    const dir = !!(l?.isDir || r?.isDir)
    if (!dir && includes.length && !maskHits(includes, rel)) continue
    const w: Work = { rel, l, r, dir }
    works.push(w)
    if (dir || !l || !r) continue
    if (criteria === 'timestampSize') w.outcome = { same: l.size === r.size && Math.abs(l.modifiedMs - r.modifiedMs) <= tolMs, detail: null }
    else if (criteria === 'crc32' && l.crc32 !== null && r.crc32 !== null) w.outcome = { same: l.size === r.size && l.crc32 === r.crc32, detail: null }
    else if (criteria !== 'rulesBased' && l.size !== r.size) w.outcome = { same: false, detail: null }
    else if (l.size === 0 && r.size === 0) w.outcome = { same: true, detail: null }
    else queue.push(w)
  }
  // Content comparisons: a few at a time, under one memory budget.
  const archives = isZipFamilyPath(leftRoot) || isZipFamilyPath(rightRoot) || queue.some((w) => w.l!.isArchiveEntry || w.r!.isArchiveEntry)
  const workers = Math.min(archives ? 2 : 6, queue.length)
  let reserved = 0
  const waiting: (() => void)[] = []
  let next = 0, done = 0, lastProgress = 0
  const worker = async () => {
    while (next < queue.length) {
      checkAbort(signal)
      const w = queue[next++]
      const l = w.l!, r = w.r!
      const need = (l.size > STREAM_THRESHOLD || r.size > STREAM_THRESHOLD) && isStreamable(l.fullPath) && isStreamable(r.fullPath) ? 2 * CHUNK : Math.max(1, l.size + r.size)
      while (reserved > 0 && reserved + need > MEMORY_BUDGET) await new Promise<void>((res) => waiting.push(res))
      reserved += need
      try {
        w.outcome = await comparePair(l, r, o)
      } catch (e) {
        if ((e as Error)?.name === 'AbortError') throw e
        w.outcome = 'unreadable'
      } finally {
        reserved -= need
        waiting.splice(0).forEach((f) => f())
      }
      done++
      const now = performance.now()
      if (done === queue.length || now - lastProgress >= PROGRESS_MS) {
        lastProgress = now
        hooks?.onProgress?.(done, queue.length, w.rel)
      }
    }
  }
  await Promise.all(Array.from({ length: workers }, worker))
  checkAbort(signal)

  const meta = (x: ListedItem | undefined): SideFileMeta | null =>
    x ? { fullPath: x.fullPath, size: x.size, modifiedMs: x.modifiedMs, isDir: x.isDir, isArchiveEntry: x.isArchiveEntry, crc32: x.crc32 } : null
  let entries: BuiltEntry[] = works.map((w) => {
    const cut = w.rel.lastIndexOf('/')
    const name = w.rel.slice(cut + 1)
    const node: BuiltEntry = {
      relPath: w.rel, name, parentRel: cut < 0 ? '' : w.rel.slice(0, cut), depth: (w.rel.match(/\//g) ?? []).length, isDir: w.dir,
      isArchive: !w.dir && isZipFamilyPath(name), status: 'same', left: meta(w.l), right: meta(w.r), detail: null, pairedRelPath: null,
      contentDiff: false, diffChildCount: 0,
    }
    if (w.dir) {
      if (!w.l || !w.r) node.status = w.l ? 'leftOrphan' : 'rightOrphan'
      return node
    }
    if (!w.l || !w.r) {
      node.status = w.l ? 'leftOrphan' : 'rightOrphan'
      return node
    }
    const out = w.outcome!
    if (out === 'unreadable') {
      // An error row, as the native compare makes it: nothing was compared, so no side is newer or different.
      node.status = 'error'
      node.detail = FOLDER_DETAIL_UNREADABLE
      return node
    }
    if (out.same) {
      node.detail = out.detail
      return node
    }
    const sizeDiff = w.l.size !== w.r.size
    const delta = w.l.modifiedMs - w.r.modifiedMs
    const newer = delta > tolMs ? 'left' : -delta > tolMs ? 'right' : null
    if (newer) {
      node.status = newer === 'left' ? 'leftNewer' : 'rightNewer'
      if (out.detail) node.detail = out.detail
      else if (criteria === 'timestampSize') {
        node.detail = newer === 'left'
          ? sizeDiff ? text('大小不同 · 左侧较新', 'Size differs · left newer') : text('左侧较新', 'Left newer')
          : sizeDiff ? text('大小不同 · 右侧较新', 'Size differs · right newer') : text('右侧较新', 'Right newer')
      } else node.detail = text('二进制内容不同', 'Binary content differs')
      node.contentDiff = !(criteria === 'timestampSize' && !sizeDiff)
    } else {
      node.status = 'diff'
      node.detail = out.detail ?? text('内容不同', 'Content differs')
      node.contentDiff = true
    }
    return node
  })
  if (o.ignoreEmptyDirs || includes.length) {
    const withFiles = new Set<string>()
    for (const e of entries) if (!e.isDir) for (let p = e.parentRel; p; p = p.includes('/') ? p.slice(0, p.lastIndexOf('/')) : '') withFiles.add(p)
    entries = entries.filter((e) => !e.isDir || withFiles.has(e.relPath))
  }
  const renamed = o.detectRenames ? await detectRenames(entries, signal) : 0
  const byRel = new Map(entries.map((e) => [e.relPath, e]))
  for (const e of entries) {
    if (e.isDir) continue
    for (let p = e.parentRel; p; p = p.includes('/') ? p.slice(0, p.lastIndexOf('/')) : '') {
      const d = byRel.get(p)
      if (!d || !d.left || !d.right) continue
      if (e.status !== 'same') {
        if (d.status === 'same') d.status = e.status
        else if (d.status !== e.status) d.status = 'diff'
        d.diffChildCount++
      }
      if (e.contentDiff) d.contentDiff = true
    }
  }
  const stats: Required<FolderCompareStats> = {
    totalItems: 0, sameFiles: 0, diffFiles: 0, contentDiffFiles: 0, leftNewerFiles: 0, rightNewerFiles: 0, leftOrphanFiles: 0,
    rightOrphanFiles: 0, renamedFiles: renamed, totalLeftBytes: 0, totalRightBytes: 0, elapsedMs: 0,
  }
  for (const e of entries) {
    if (e.isDir) continue
    stats.totalItems++
    if (e.status === 'same') stats.sameFiles++
    else if (e.status === 'leftNewer') stats.leftNewerFiles++
    else if (e.status === 'rightNewer') stats.rightNewerFiles++
    else if (e.status === 'leftOrphan') stats.leftOrphanFiles++
    else if (e.status === 'rightOrphan') stats.rightOrphanFiles++
    else if (e.status !== 'renamed') stats.diffFiles++
    if (e.contentDiff) stats.contentDiffFiles++
    stats.totalLeftBytes += e.left?.size ?? 0
    stats.totalRightBytes += e.right?.size ?? 0
  }
  stats.elapsedMs = Math.round(performance.now() - started)
  const result: FolderCompareResult = {
    leftRoot, rightRoot, leftIsArchive: isZipFamilyPath(leftRoot), rightIsArchive: isZipFamilyPath(rightRoot), entries, stats,
  }
  if (L.truncated || R.truncated) result.truncated = true
  return result
}

// ---- hashing ----

async function fingerprint(path: string, size: number): Promise<string> {
  const r = await openRandomAccessWeb(path)
  const offsets = [0, Math.max(0, Math.floor((size - FINGERPRINT_PIECE) / 2)), Math.max(0, size - FINGERPRINT_PIECE)]
  const pieces = await Promise.all(offsets.map((at) => r.read(at, FINGERPRINT_PIECE)))
  const all = new Uint8Array(pieces.reduce((a, p) => a + p.length, 0))
  let at = 0
  for (const p of pieces) all.set(p, at), (at += p.length)
  return `${size}:${await sha256Hex(all)}`
}

async function fullHash(path: string, size: number, signal?: AbortSignal): Promise<string> {
  if (size <= STREAM_THRESHOLD) return sha256Hex(await readRawBytesWeb(path))
  const r = await openRandomAccessWeb(path)
  const h = new StreamingSha256()
  for (let at = 0; at < r.size; at += CHUNK) {
    checkAbort(signal)
    h.update(await r.read(at, CHUNK))
  }
  return h.digestHex()
}

async function tryOr<T>(p: Promise<T>): Promise<T | null> {
  try {
    return await p
  } catch (e) {
    if ((e as Error)?.name === 'AbortError') throw e
    return null
  }
}

// ---- renames ----

const extOf = (name: string) => (name.includes('.') ? name.slice(name.lastIndexOf('.') + 1).toLowerCase() : '')

async function detectRenames(entries: FolderEntryNode[], signal?: AbortSignal): Promise<number> {
  const lefts = entries.filter((e) => !e.isDir && e.status === 'leftOrphan')
  const rights = entries.filter((e) => !e.isDir && e.status === 'rightOrphan')
  const paired = new Set<FolderEntryNode>()
  let pairs = 0
  const pair = (l: FolderEntryNode, r: FolderEntryNode, pct: number | null) => {
    paired.add(l)
    paired.add(r)
    l.status = r.status = 'renamed'
    l.pairedRelPath = r.relPath
    r.pairedRelPath = l.relPath
    if (pct === null) {
      l.contentDiff = r.contentDiff = false
      l.detail = text(`重命名/移动 → ${r.relPath}`, `Renamed/Moved → ${r.relPath}`)
      r.detail = text(`重命名/移动 ← ${l.relPath}`, `Renamed/Moved ← ${l.relPath}`)
    } else {
      l.contentDiff = r.contentDiff = true
      l.detail = text(`重命名/移动 (相似 ${pct}%) → ${r.relPath}`, `Renamed/Moved (${pct}% similar) → ${r.relPath}`)
      r.detail = text(`重命名/移动 (相似 ${pct}%) ← ${l.relPath}`, `Renamed/Moved (${pct}% similar) ← ${l.relPath}`)
    }
    pairs++
  }
  const bySize = new Map<number, [FolderEntryNode[], FolderEntryNode[]]>()
  for (const e of lefts) (bySize.get(e.left!.size) ?? bySize.set(e.left!.size, [[], []]).get(e.left!.size)!)[0].push(e)
  for (const e of rights) (bySize.get(e.right!.size) ?? bySize.set(e.right!.size, [[], []]).get(e.right!.size)!)[1].push(e)
  for (const [size, [ls0, rs0]] of bySize) {
    if (!ls0.length || !rs0.length) continue
    checkAbort(signal)
    let ls = ls0, rs = rs0
    if (size > FINGERPRINT_ABOVE) {
      const rf = new Map<FolderEntryNode, string>()
      for (const r of rs) {
        const f = await tryOr(fingerprint(r.right!.fullPath, size))
        if (f) rf.set(r, f)
      }
      const keep = new Set(rf.values())
      const lf = new Map<FolderEntryNode, string>()
      for (const l of ls) {
        const f = await tryOr(fingerprint(l.left!.fullPath, size))
        if (f && keep.has(f)) lf.set(l, f)
      }
      const used = new Set(lf.values())
      ls = ls.filter((l) => lf.has(l))
      rs = rs.filter((r) => rf.has(r) && used.has(rf.get(r)!))
    }
    const groups = new Map<string, [FolderEntryNode[], FolderEntryNode[]]>()
    const put = async (e: FolderEntryNode, side: 0 | 1) => {
      const m = side === 0 ? e.left! : e.right!
      const h = size === 0 ? '' : await tryOr(fullHash(m.fullPath, size, signal))
      if (h === null) return
      ;(groups.get(h) ?? groups.set(h, [[], []]).get(h)!)[side].push(e)
    }
    for (const l of ls) await put(l, 0)
    for (const r of rs) await put(r, 1)
    for (const [, [gl, gr]] of groups) {
      if (!gl.length || !gr.length) continue
      gl.sort((a, b) => a.relPath.localeCompare(b.relPath))
      gr.sort((a, b) => a.relPath.localeCompare(b.relPath))
      for (const l of gl) {
        const r = gr.find((x) => !paired.has(x) && x.name === l.name)
        if (r) pair(l, r, null)
      }
      if (size > 0) {
        const fl = gl.filter((x) => !paired.has(x)), fr = gr.filter((x) => !paired.has(x))
        for (let i = 0; i < Math.min(fl.length, fr.length); i++) pair(fl[i], fr[i], null)
      }
    }
  }
  // Similar content among the orphans left.
  const lines = async (e: FolderEntryNode, m: SideFileMeta) => {
    const b = await tryOr(readRawBytesWeb(m.fullPath))
    if (!b || isProbablyBinary(b)) return null
    const counts = new Map<string, number>()
    let total = 0
    for (const ln of decodeTextWithEncoding(b).text.split('\n')) {
      const t = ln.trim()
      if (!t) continue
      counts.set(t, (counts.get(t) ?? 0) + 1)
      total++
    }
    return total >= 2 ? { e, size: m.size, counts, total } : null
  }
  const pool = async (side: FolderEntryNode[], pick: (e: FolderEntryNode) => SideFileMeta) => {
    const out = []
    for (const e of side.filter((x) => !paired.has(x) && pick(x).size >= 1 && pick(x).size <= SIMILAR_BYTES && !isDocumentPath(x.relPath)).slice(0, SIMILAR_MAX)) {
      checkAbort(signal)
      const l = await lines(e, pick(e))
      if (l) out.push(l)
    }
    return out
  }
  const pl = await pool(lefts, (e) => e.left!), pr = await pool(rights, (e) => e.right!)
  const cands: { l: (typeof pl)[number]; r: (typeof pr)[number]; sim: number }[] = []
  for (const l of pl) {
    for (const r of pr) {
      if (Math.min(l.size, r.size) * 2 < Math.max(l.size, r.size)) continue
      let common = 0
      for (const [k, c] of l.counts) common += Math.min(c, r.counts.get(k) ?? 0)
      const sim = (2 * common) / (l.total + r.total)
      if (sim >= SIMILAR_THRESHOLD) cands.push({ l, r, sim })
    }
  }
  cands.sort((a, b) =>
    b.sim - a.sim ||
    Number(b.l.e.name === b.r.e.name) - Number(a.l.e.name === a.r.e.name) ||
    Number(extOf(b.l.e.name) === extOf(b.r.e.name)) - Number(extOf(a.l.e.name) === extOf(a.r.e.name)) ||
    a.l.e.relPath.localeCompare(b.l.e.relPath))
  for (const c of cands) {
    if (paired.has(c.l.e) || paired.has(c.r.e)) continue
    pair(c.l.e, c.r.e, Math.min(99, Math.round(c.sim * 100)))
  }
  return pairs
}

// ---- duplicates ----

export interface DuplicateGroup {
  sha256: string
  size: number
  paths: string[]
}

export async function findDuplicateFilesWeb(root: string): Promise<DuplicateGroup[]> {
  const { items } = await listTreeWeb(root)
  const bySize = new Map<number, ListedItem[]>()
  for (const it of items.values()) if (!it.isDir && it.size > 0) (bySize.get(it.size) ?? bySize.set(it.size, []).get(it.size)!).push(it)
  const groups: DuplicateGroup[] = []
  for (const [size, list0] of bySize) {
    if (list0.length < 2) continue
    let sets: ListedItem[][] = [list0]
    if (size > FINGERPRINT_ABOVE) {
      const byFp = new Map<string, ListedItem[]>()
      for (const it of list0) {
        const f = await tryOr(fingerprint(it.fullPath, size))
        if (f) (byFp.get(f) ?? byFp.set(f, []).get(f)!).push(it)
      }
      sets = [...byFp.values()].filter((s) => s.length > 1)
    }
    for (const set of sets) {
      const byHash = new Map<string, string[]>()
      for (const it of set) {
        const h = await tryOr(fullHash(it.fullPath, size))
        if (h) (byHash.get(h) ?? byHash.set(h, []).get(h)!).push(it.fullPath)
      }
      for (const [sha256, paths] of byHash) if (paths.length > 1) groups.push({ sha256, size, paths: paths.sort(ordinal) })
    }
  }
  return groups.sort((a, b) => b.size * (b.paths.length - 1) - a.size * (a.paths.length - 1) || b.size - a.size)
}

// ---- CSV ----

function csvGuard(v: string): string {
  let s = v
  if (/^[\t\r\n]/.test(s) || /^[=+\-@\t\r\n]/.test(s.trimStart())) s = "'" + s
  return /[",\r\n]/.test(s) ? `"${s.replace(/"/g, '""')}"` : s
}

export function exportFolderDiffCsvWeb(result: FolderCompareResult): string {
  const lines = ['\ufeffRelative Path,Type,Status,Left Size,Left Modified,Right Size,Right Modified,Detail']
  const side = (e: FolderEntryNode, m: SideFileMeta | null) => (!e.isDir && m ? [String(m.size), new Date(m.modifiedMs).toISOString()] : ['', ''])
  for (const e of result.entries) {
    lines.push([csvGuard(e.relPath), e.isDir ? 'dir' : e.isArchive ? 'archive' : 'file', e.status, ...side(e, e.left), ...side(e, e.right), csvGuard(e.detail ?? '')].join(','))
  }
  return lines.join('\n') + '\n'
}

export const compileMaskList = compileMasks
export const maskHitsList = maskHits
