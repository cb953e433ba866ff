// The in-page file layer: the in-memory demo file system, the HarmonyOS bridge, browser downloads, archive
// entries, the file operations, text reading and saving, and SHA-256.
import { base64ToBytes, bytesToBase64, downloadBlob } from '../core/bytes'
import { callBridge, harmonyBridge, isCancelError } from '../core/host'
import { currentLocale, pickLocaleText } from '../i18n'
import { detectLanguage } from '../core/highlight'
import { documentKind, documentNote, extractDocumentText, isDocumentPath } from './documentText'
import { isZipFamilyPath, readZipDirectory, readZipEntry, type ZipArchive } from './zipReader'
import { seedDemoFiles } from './demoFiles'
import { DEMO_GIT_REPO, readGitFileContentWeb, writeGitWorkingFile } from './gitDemo'

export const SIZE_LIMIT = 64 * 1024 * 1024
export const STREAM_THRESHOLD = 16 * 1024 * 1024
export const CHUNK = 2 * 1024 * 1024
const ARCHIVE_CACHE = 8
const ARCHIVE_RECHECK_MS = 2000

// ---- in-memory file system ----

const files = new Map<string, Uint8Array>()
const times = new Map<string, number>()
let seeded = false

function seed(): void {
  if (seeded) return
  seeded = true
  const now = Date.now()
  for (const [path, bytes, offsetMs] of seedDemoFiles()) {
    files.set(path, bytes)
    times.set(path, now + offsetMs)
  }
}

/** For tests: forget everything, optionally without the demo files. */
export function resetMemoryFs(withDemo = true): void {
  files.clear()
  times.clear()
  archives.clear()
  seeded = !withDemo
}

export function memoryFsPaths(): string[] {
  seed()
  return [...files.keys()]
}
export function memoryFile(path: string): { bytes: Uint8Array; modifiedMs: number } | null {
  seed()
  const b = files.get(path)
  return b ? { bytes: b, modifiedMs: times.get(path) ?? 0 } : null
}
/** Path, size and time of every in-memory file. */
export function memoryEntries(): [string, number, number][] {
  seed()
  return [...files].map(([p, b]) => [p, b.length, times.get(p) ?? 0])
}

// ---- bridge ----

type Bridge = Record<string, unknown>
export function getHarmonyBridge(): Bridge | null {
  return harmonyBridge() as Bridge | null
}
const has = (m: string) => typeof getHarmonyBridge()?.[m] === 'function'
async function call(method: string, ...args: unknown[]): Promise<unknown> {
  return await callBridge(method, ...args)
}

export function isHarmonyCancelError(e: unknown): boolean {
  return isCancelError(e)
}

const ACCESS_LOST = '无法读取文件，可能已被移动或访问授权已失效，请重新选择该文件 / Cannot read the file — it may have been moved or access has expired; please re-select it'
function errorText(e: unknown): string {
  return e instanceof Error ? e.message : String(e ?? '')
}
export function mapBridgeError(e: unknown): Error {
  if (isHarmonyCancelError(e)) return e instanceof Error ? e : new Error(errorText(e))
  const t = errorText(e)
  return new Error(t.includes(' / ') ? t : ACCESS_LOST)
}

export function isHostPath(path: string): boolean {
  return !!path && !path.startsWith('demo://') && !path.startsWith('git::') && !path.includes('!/')
}

// ---- statistics and reading ----

export interface FileStats {
  size: number
  modifiedMs: number
  isDir: boolean
}

export async function statPathWeb(path: string, strict = false): Promise<FileStats | null> {
  seed()
  const b = files.get(path)
  if (b) return { size: b.length, modifiedMs: times.get(path) ?? 0, isDir: false }
  if (isHostPath(path) && has('statFileJson')) {
    try {
      const v = JSON.parse(String(await call('statFileJson', path)))
      return { size: Number(v?.size) || 0, modifiedMs: Number(v?.modifiedMs) || 0, isDir: !!v?.isDir }
    } catch (e) {
      if (strict) throw mapBridgeError(e)
      return null
    }
  }
  return null
}

function isGitPath(path: string): boolean {
  if (!path.startsWith('git::')) return false
  const parts = path.slice(5).split('::')
  return parts.length >= 3 && !!parts[0] && !!parts[1]
}

interface CachedArchive {
  parse: Promise<ZipArchive>
  size: number | null
  checkedAt: number
}
const archives = new Map<string, CachedArchive>()

export async function archiveForPath(path: string): Promise<ZipArchive> {
  const hit = archives.get(path)
  if (hit) {
    if (hit.size !== null && Date.now() - hit.checkedAt > ARCHIVE_RECHECK_MS) {
      hit.checkedAt = Date.now()
      const st = await statPathWeb(path)
      if (st && st.size !== hit.size) archives.delete(path)
    }
    const again = archives.get(path)
    if (again) {
      archives.delete(path)
      archives.set(path, again)
      return again.parse
    }
  }
  while (archives.size >= ARCHIVE_CACHE) archives.delete(archives.keys().next().value as string)
  const entry: CachedArchive = { parse: Promise.resolve(null as unknown as ZipArchive), size: null, checkedAt: Date.now() }
  entry.parse = (async () => {
    const bytes = await readWholeBytes(path)
    entry.size = bytes.length
    entry.checkedAt = Date.now()
    return readZipDirectory(bytes)
  })()
  archives.set(path, entry)
  entry.parse.catch(() => {
    if (archives.get(path) === entry) archives.delete(path)
  })
  return entry.parse
}

async function readWholeBytes(path: string): Promise<Uint8Array> {
  seed()
  if (isGitPath(path)) {
    const [repo, ref, ...rest] = path.slice(5).split('::')
    return new TextEncoder().encode(readGitFileContentWeb(repo, ref, rest.join('::')).content)
  }
  const b = files.get(path)
  if (b) return b
  if (getHarmonyBridge() && has('readFileBase64')) {
    let r: unknown
    try {
      r = await call('readFileBase64', path)
    } catch (e) {
      throw mapBridgeError(e)
    }
    if (typeof r === 'string') return base64ToBytes(r)
  }
  throw new Error(`无法读取文件 / Cannot read the file: ${path}`)
}

export async function readRawBytesWeb(path: string): Promise<Uint8Array> {
  const cut = path.indexOf('!/', 1)
  if (cut > 0) return readZipEntry(await archiveForPath(path.slice(0, cut)), path.slice(cut + 2))
  return readWholeBytes(path)
}

// ---- random access and streamed equality ----

export interface RandomAccessReader {
  size: number
  read(offset: number, length: number): Promise<Uint8Array>
}

export function isStreamable(path: string): boolean {
  return isHostPath(path) && has('statFileJson') && has('readFileSliceBase64')
}

async function readSlices(path: string, offset: number, length: number): Promise<Uint8Array> {
  const parts: Uint8Array[] = []
  let got = 0
  while (got < length) {
    const want = Math.min(CHUNK, length - got)
    let piece: Uint8Array
    try {
      piece = base64ToBytes(String((await call('readFileSliceBase64', path, offset + got, want)) ?? ''))
    } catch (e) {
      throw mapBridgeError(e)
    }
    if (!piece.length) break
    parts.push(piece)
    got += piece.length
    if (piece.length < want) break
  }
  const out = new Uint8Array(got)
  let at = 0
  for (const p of parts) out.set(p, at), (at += p.length)
  return out
}

export async function openRandomAccessWeb(path: string, forceStreaming = false): Promise<RandomAccessReader> {
  if (isStreamable(path)) {
    const st = await statPathWeb(path, true)
    const size = st?.size ?? 0
    if (forceStreaming || size > STREAM_THRESHOLD) {
      return { size, read: (offset, length) => (offset >= size ? Promise.resolve(new Uint8Array(0)) : readSlices(path, offset, Math.min(length, size - offset))) }
    }
  }
  let bytes: Uint8Array
  try {
    bytes = await readRawBytesWeb(path)
  } catch (e) {
    throw isHostPath(path) && getHarmonyBridge() ? mapBridgeError(e) : e
  }
  return { size: bytes.length, read: async (offset, length) => bytes.subarray(Math.min(offset, bytes.length), Math.min(offset + length, bytes.length)) }
}

export function cancellationError(): Error {
  const e = new Error('已取消扫描 / Comparison cancelled')
  e.name = 'AbortError'
  return e
}

export async function streamedEqualWeb(a: string, b: string, signal?: AbortSignal): Promise<boolean> {
  const [ra, rb] = await Promise.all([openRandomAccessWeb(a, true), openRandomAccessWeb(b, true)])
  if (ra.size !== rb.size) return false
  for (let at = 0; ; at += CHUNK) {
    if (signal?.aborted) throw cancellationError()
    const [x, y] = await Promise.all([ra.read(at, CHUNK), rb.read(at, CHUNK)])
    if (!x.length && !y.length) return true
    if (x.length !== y.length) return false
    for (let i = 0; i < x.length; i++) if (x[i] !== y[i]) return false
  }
}

// ---- writing ----

const WRITE_FAILED = '无法写入文件，可能已被移动、只读或访问授权已失效 / Cannot write the file — it may have been moved, be read-only, or access has expired'

export function lastComponent(path: string): string {
  const parts = path.split(/[/\\]/)
  return parts[parts.length - 1] ?? ''
}

export function downloadMime(path: string): string {
  const ext = lastComponent(path).split('.').pop()?.toLowerCase() ?? ''
  if (ext === 'html' || ext === 'htm') return 'text/html;charset=utf-8'
  if (ext === 'csv') return 'text/csv;charset=utf-8'
  if (ext === 'json') return 'application/json;charset=utf-8'
  if (ext === 'xml' || ext === 'svg') return 'application/xml;charset=utf-8'
  if (ext === 'bin' || ext === 'dat') return 'application/octet-stream'
  return 'text/plain;charset=utf-8'
}

export function browserDownload(path: string, bytes: Uint8Array, mime = downloadMime(path)): boolean {
  if (typeof document === 'undefined' || typeof URL.createObjectURL !== 'function') return false
  downloadBlob(new Blob([bytes.slice()], { type: mime }), lastComponent(path) || 'paravonix.txt')
  return true
}

export async function writeRawBytesWeb(path: string, bytes: Uint8Array, allowDownload = true): Promise<string> {
  seed()
  if (path.startsWith('demo://')) {
    files.set(path, bytes)
    times.set(path, Date.now())
    return path
  }
  if (getHarmonyBridge()) {
    let failure: unknown = null
    try {
      if (await call('writeFileBase64', path, bytesToBase64(bytes))) return path
    } catch (e) {
      failure = e
    }
    const text = failure ? errorText(failure) : ''
    if (!allowDownload || bytes.length > SIZE_LIMIT || /64\s*mb/i.test(text)) throw new Error(text || WRITE_FAILED)
    let chosen: unknown
    try {
      chosen = await call('saveFile', lastComponent(path) || 'paravonix.txt', bytesToBase64(bytes), 'application/octet-stream')
    } catch (e) {
      if (isHarmonyCancelError(e)) throw new Error(pickLocaleText('保存已取消，原文件未被修改', 'Save cancelled — file was not written'))
      throw e
    }
    const p = String(chosen ?? '').trim()
    if (!p) throw new Error(pickLocaleText('保存已取消，原文件未被修改', 'Save cancelled — file was not written'))
    return p
  }
  files.set(path, bytes)
  times.set(path, Date.now())
  if (allowDownload) browserDownload(path, bytes)
  return path
}

/** Copies one file and gives the copy the source's modification time, as a copy on a disk keeps it: a copied
 * file then compares as the same, so a second sync plan is empty. */
export async function copyFileKeepingTimeWeb(src: string, dst: string): Promise<number> {
  seed()
  const st = await statPathWeb(src)
  const time = st && st.modifiedMs > 0 ? st.modifiedMs : null
  if (getHarmonyBridge() && !src.startsWith('demo://') && !dst.startsWith('demo://')) {
    if (!(await call('copyFile', src, dst))) throw new Error(`复制失败 / Copy failed: ${src} -> ${dst}`)
  } else {
    const bytes = await readRawBytesWeb(src)
    await writeRawBytesWeb(dst, bytes.slice(), false)
    if (time !== null && files.has(dst)) {
      times.set(dst, time)
      return bytes.length
    }
  }
  // A host file's time is set by the host, when it offers that.
  if (time !== null && isHostPath(dst) && has('touchPath')) await call('touchPath', dst, time).catch(() => undefined)
  return st?.size ?? 0
}

// ---- file operations ----

const stripSlash = (p: string) => p.replace(/\/+$/, '')
function validName(name: string): boolean {
  return !!name && name !== '.' && name !== '..' && !/[/\\\0]/.test(name)
}
function below(path: string): string[] {
  const prefix = path + '/'
  return [...files.keys()].filter((p) => p.startsWith(prefix))
}

export async function copyPathWeb(src: string, dst: string): Promise<number> {
  seed()
  if (getHarmonyBridge() && !src.startsWith('demo://') && !dst.startsWith('demo://')) {
    if (!(await call('copyFile', src, dst))) throw new Error(`复制失败 / Copy failed: ${src} -> ${dst}`)
    return 0
  }
  const s = stripSlash(src), d = stripSlash(dst)
  const f = files.get(s)
  if (f) {
    await writeRawBytesWeb(d, f.slice(), false)
    return f.length
  }
  const inner = below(s)
  if (inner.length) {
    let total = 0
    for (const p of inner) {
      const b = files.get(p)!
      await writeRawBytesWeb(d + p.slice(s.length), b.slice(), false)
      total += b.length
    }
    return total
  }
  const bytes = await readRawBytesWeb(s)
  await writeRawBytesWeb(d, bytes, false)
  return bytes.length
}

export async function deletePathWeb(target: string): Promise<void> {
  seed()
  if (getHarmonyBridge() && !target.startsWith('demo://')) {
    if (!(await call('deletePath', target))) throw new Error(`删除失败 / Delete failed: ${target}`)
    return
  }
  const t = stripSlash(target)
  for (const p of [t, ...below(t)]) {
    files.delete(p)
    times.delete(p)
  }
}

export async function renamePathWeb(src: string, newName: string): Promise<string> {
  seed()
  const name = String(newName ?? '').trim()
  if (!validName(name)) throw new Error('名称不能包含路径分隔符或非法字符 / Invalid name')
  if (getHarmonyBridge() && has('renamePath') && !src.startsWith('demo://')) return String(await call('renamePath', src, name))
  const s = stripSlash(src)
  const cut = s.lastIndexOf('/')
  const parent = cut < 0 ? '' : s.slice(0, cut)
  if (!parent || /^[a-z]+:\/*$/i.test(parent)) throw new Error('无法重命名根目录 / Cannot rename root')
  const target = `${parent}/${name}`
  const inner = below(s)
  if (!files.has(s) && !inner.length) throw new Error(`未找到目标路径 / Path not found: ${src}`)
  if (target === s) return target
  // Never onto what is there: a folder's files or a file would be lost, and the desktop refuses it the same way.
  if (files.has(target) || below(target).length)
    throw new Error(`输入参数无效: 目标路径已存在: ${target} / The target path already exists: ${target}`)
  for (const p of files.has(s) ? [s] : inner) {
    const to = target + p.slice(s.length)
    files.set(to, files.get(p)!)
    times.set(to, times.get(p) ?? 0)
    files.delete(p)
    times.delete(p)
  }
  return target
}

export async function createDirPathWeb(parent: string, dirName: string): Promise<string> {
  seed()
  const name = String(dirName ?? '').trim()
  if (!validName(name)) throw new Error('文件夹名称无效 / Invalid folder name')
  if (getHarmonyBridge() && has('createDir') && !parent.startsWith('demo://')) return String(await call('createDir', parent, name))
  const folder = `${stripSlash(parent)}/${name}`
  files.set(`${folder}/.keep`, new Uint8Array(0))
  times.set(`${folder}/.keep`, Date.now())
  return folder
}

export async function touchPathWeb(target: string, timestampMs?: number | null): Promise<void> {
  seed()
  const t = typeof timestampMs === 'number' && Number.isFinite(timestampMs) && timestampMs > 0 ? Math.floor(timestampMs) : Date.now()
  if (getHarmonyBridge() && has('touchPath') && !target.startsWith('demo://')) {
    if (!(await call('touchPath', target, t))) throw new Error(`无法更新文件时间戳 / Cannot update the file time: ${target}`)
    return
  }
  if (files.has(target)) times.set(target, t)
}

// ---- text ----

export function isProbablyBinary(b: Uint8Array): boolean {
  if (!b.length) return false
  if ((b[0] === 0xff && b[1] === 0xfe) || (b[0] === 0xfe && b[1] === 0xff)) return false
  const n = Math.min(b.length, 8192)
  let odd = 0
  for (let i = 0; i < n; i++) {
    const c = b[i]
    if (c === 0) return true
    if (c < 0x09 || (c >= 0x0e && c <= 0x1f && c !== 0x1b)) odd++
  }
  return odd * 100 > n * 30
}

export interface DecodedText {
  text: string
  encoding: string
  hasBom: boolean
  lineEnding: 'CRLF' | 'CR' | 'LF'
}

function decoder(label: string, fatal = false): TextDecoder | null {
  try {
    return new TextDecoder(label, { fatal, ignoreBOM: true })
  } catch {
    return null
  }
}

export function decodeTextWithEncoding(bytes: Uint8Array, label?: string | null): DecodedText {
  let text: string
  let encoding: string
  let hasBom = false
  const starts = (...sig: number[]) => sig.every((v, i) => bytes[i] === v)
  const l = (label ?? '').trim()
  if (l && l.toLowerCase() !== 'auto') {
    const u = l.toUpperCase()
    let dec: string, skip = 0
    if (u.includes('GB18030') || u.includes('GBK') || u.includes('GB2312')) (dec = 'gb18030'), (encoding = 'GB18030')
    else if (u.includes('UTF-16LE') || u.includes('UTF-16 LE')) (dec = 'utf-16le'), (encoding = 'UTF-16 LE'), (skip = starts(0xff, 0xfe) ? 2 : 0)
    else if (u.includes('UTF-16BE') || u.includes('UTF-16 BE')) (dec = 'utf-16be'), (encoding = 'UTF-16 BE'), (skip = starts(0xfe, 0xff) ? 2 : 0)
    else if (u.includes('1252') || u.includes('LATIN')) (dec = 'windows-1252'), (encoding = 'Windows-1252')
    else if (u.includes('BOM')) (dec = 'utf-8'), (encoding = 'UTF-8 BOM'), (skip = starts(0xef, 0xbb, 0xbf) ? 3 : 0)
    else (dec = l.toLowerCase()), (encoding = l)
    hasBom = skip > 0
    const d = decoder(dec)
    if (d) text = d.decode(bytes.subarray(skip))
    else {
      text = decoder('utf-8')!.decode(bytes)
      encoding = 'UTF-8'
      hasBom = false
    }
  } else if (starts(0xef, 0xbb, 0xbf)) {
    text = decoder('utf-8')!.decode(bytes.subarray(3))
    encoding = 'UTF-8 BOM'
    hasBom = true
  } else if (bytes.length >= 2 && starts(0xff, 0xfe)) {
    text = decoder('utf-16le')!.decode(bytes.subarray(2))
    encoding = 'UTF-16 LE'
    hasBom = true
  } else if (bytes.length >= 2 && starts(0xfe, 0xff)) {
    text = decoder('utf-16be')!.decode(bytes.subarray(2))
    encoding = 'UTF-16 BE'
    hasBom = true
  } else {
    try {
      text = decoder('utf-8', true)!.decode(bytes)
      encoding = 'UTF-8'
    } catch {
      const gb = decoder('gb18030')
      text = (gb ?? decoder('utf-8')!).decode(bytes)
      encoding = gb ? 'GB18030' : 'UTF-8'
    }
  }
  const lineEnding = text.includes('\r\n') ? 'CRLF' : text.includes('\r') ? 'CR' : 'LF'
  return { text: text.replace(/\r\n?/g, '\n'), encoding, hasBom, lineEnding }
}

export interface TextFileDocument {
  path: string
  fileName: string
  content: string
  encoding: string
  hasBom: boolean
  lineEnding: string
  lineCount: number
  byteSize: number
  modifiedMs: number
  language: string
  isBinary: boolean
  readOnly: boolean
  sourceFormat?: string
  extractionNote?: string
}

export const languageOf = (path: string): string => detectLanguage(path)
const countLines = (t: string) => (t === '' ? 0 : t.split('\n').length)

export async function readTextFileWeb(path: string, encodingOverride?: string | null): Promise<TextFileDocument> {
  seed()
  if (isGitPath(path)) {
    const [repo, ref, ...rest] = path.slice(5).split('::')
    return readGitFileContentWeb(repo, ref, rest.join('::'))
  }
  if (path.startsWith(`${DEMO_GIT_REPO}/`)) return { ...readGitFileContentWeb(DEMO_GIT_REPO, 'WORKING_TREE', path.slice(DEMO_GIT_REPO.length + 1)), path, readOnly: false }
  const st = await statPathWeb(path)
  if (st && st.size > SIZE_LIMIT) {
    const mb = `${(st.size / 1048576).toFixed(1)} MB`
    throw new Error(`文件过大（${mb}），超出文本/表格/图片对比上限 64 MB，请改用十六进制对比 / File too large (${mb}) — exceeds the 64 MB limit for text/table/image compare; please use Hex Compare`)
  }
  const bytes = await readRawBytesWeb(path)
  const fileName = lastComponent(path)
  const mem = times.get(path)
  const modifiedMs = mem !== undefined ? mem : st && st.modifiedMs > 0 ? st.modifiedMs : Date.now()
  const base = { path, fileName, byteSize: bytes.length, modifiedMs }
  if (isDocumentPath(path)) {
    const ex = await extractDocumentText(fileName, bytes)
    const kind = documentKind(path)!
    const content = ex?.text ?? ''
    return {
      ...base, content, encoding: 'UTF-8', hasBom: false, lineEnding: 'LF', lineCount: countLines(content), language: 'plaintext',
      isBinary: false, readOnly: true, sourceFormat: ex?.format ?? kind, extractionNote: documentNote(kind, !currentLocale.value.startsWith('zh')),
    }
  }
  const u = (encodingOverride ?? '').toUpperCase()
  if (!u.includes('UTF-16') && !u.includes('UTF16') && isProbablyBinary(bytes)) {
    return { ...base, content: '', encoding: 'Binary', hasBom: false, lineEnding: 'LF', lineCount: 0, language: 'plaintext', isBinary: true, readOnly: true }
  }
  const d = decodeTextWithEncoding(bytes, encodingOverride)
  return {
    ...base, content: d.text, encoding: d.encoding, hasBom: d.hasBom, lineEnding: d.lineEnding, lineCount: countLines(d.text),
    language: languageOf(path), isBinary: false, readOnly: false,
  }
}

export interface EncodedText {
  bytes: Uint8Array
  canonical: string
  encoding: string
  hasBom: boolean
  lineEnding: 'CRLF' | 'CR' | 'LF'
}

export function encodeTextWeb(content: string, encoding?: string | null, lineEnding?: string | null, withBom = false): EncodedText {
  const canonical = content.replace(/\r\n?/g, '\n')
  const le = (lineEnding ?? 'LF').trim().toUpperCase()
  const ending = le === 'CRLF' || le === 'WINDOWS' ? 'CRLF' : le === 'CR' || le === 'MAC' ? 'CR' : 'LF'
  const text = ending === 'CRLF' ? canonical.replace(/\n/g, '\r\n') : ending === 'CR' ? canonical.replace(/\n/g, '\r') : canonical
  const label = (encoding ?? 'UTF-8').trim()
  const u = label.toUpperCase()
  if (['', 'UTF-8', 'UTF8', 'UTF-8 BOM', 'UTF-8-BOM', 'UTF8-BOM', 'ASCII', 'US-ASCII'].includes(u)) {
    const body = new TextEncoder().encode(text)
    const bom = withBom || u.includes('BOM')
    if (!bom) return { bytes: body, canonical, encoding: 'UTF-8', hasBom: false, lineEnding: ending }
    const out = new Uint8Array(body.length + 3)
    out.set([0xef, 0xbb, 0xbf])
    out.set(body, 3)
    return { bytes: out, canonical, encoding: 'UTF-8 BOM', hasBom: true, lineEnding: ending }
  }
  const le16 = ['UTF-16 LE', 'UTF-16LE', 'UTF16LE', 'UTF16-LE'].includes(u)
  const be16 = ['UTF-16 BE', 'UTF-16BE', 'UTF16BE', 'UTF16-BE'].includes(u)
  if (le16 || be16) {
    const out = new Uint8Array(2 + text.length * 2)
    out[0] = le16 ? 0xff : 0xfe
    out[1] = le16 ? 0xfe : 0xff
    for (let i = 0; i < text.length; i++) {
      const c = text.charCodeAt(i)
      out[2 + 2 * i + (le16 ? 0 : 1)] = c & 0xff
      out[2 + 2 * i + (le16 ? 1 : 0)] = c >> 8
    }
    return { bytes: out, canonical, encoding: le16 ? 'UTF-16 LE' : 'UTF-16 BE', hasBom: true, lineEnding: ending }
  }
  throw new Error(`当前离线环境不支持以 ${label} 编码保存，请先将编码切换为 UTF-8（或 UTF-16）后再保存 / Saving in ${label} encoding is not supported in this runtime; please switch the encoding to UTF-8 (or UTF-16) before saving`)
}

export interface TextFileStats {
  path: string
  byteSize: number
  lineCount: number
  encoding: string
  hasBom: boolean
  lineEnding: string
}

export async function saveTextFileWeb(path: string, content: string, encoding?: string | null, lineEnding?: string | null, withBom = false): Promise<TextFileStats> {
  if (isDocumentPath(path)) throw new Error(pickLocaleText('不能把提取出的纯文本覆盖回 Word / PDF / 演示文稿原文件，请另存为 .txt 或 .md', 'Cannot overwrite the original document with extracted plain text; save as .txt or .md'))
  if (path.startsWith('git::') || path.includes('!/')) throw new Error(pickLocaleText('无法直接覆盖只读虚拟路径（Git 历史版本或压缩包条目）', 'Cannot overwrite a read-only item (Git history version or archive entry)'))
  const e = encodeTextWeb(content, encoding, lineEnding, withBom)
  if (path.startsWith(`${DEMO_GIT_REPO}/`)) {
    writeGitWorkingFile(path.slice(DEMO_GIT_REPO.length + 1), e.canonical)
    return { path, byteSize: e.bytes.length, lineCount: countLines(e.canonical), encoding: e.encoding, hasBom: e.hasBom, lineEnding: e.lineEnding }
  }
  const written = await writeRawBytesWeb(path, e.bytes, true)
  return { path: written, byteSize: e.bytes.length, lineCount: countLines(e.canonical), encoding: e.encoding, hasBom: e.hasBom, lineEnding: e.lineEnding }
}

// ---- session kind ----

export function detectSessionKindWeb(leftPath: string, rightPath: string, basePath?: string | null): string {
  if (basePath && basePath.length) return 'textMerge'
  if (isDocumentPath(leftPath) || isDocumentPath(rightPath)) return 'textCompare'
  const name = lastComponent(leftPath || rightPath)
  const dot = name.lastIndexOf('.')
  const ext = dot < 0 ? '' : name.slice(dot + 1).toLowerCase()
  if (['png', 'jpg', 'jpeg', 'webp', 'gif', 'bmp', 'ico', 'avif'].includes(ext)) return 'pictureCompare'
  if (['csv', 'tsv', 'xlsx', 'xlsm', 'xls'].includes(ext)) return 'tableCompare'
  if (isZipFamilyPath(leftPath) || isZipFamilyPath(rightPath)) return 'folderCompare'
  if (['bin', 'exe', 'dll', 'so', 'dylib', 'wasm', 'dat'].includes(ext)) return 'hexCompare'
  if (!ext || leftPath.endsWith('/') || rightPath.endsWith('/')) return 'folderCompare'
  return 'textCompare'
}

// ---- SHA-256 ----

const K = new Uint32Array([
  0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3,
  0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
  0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13,
  0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
  0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3, 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208,
  0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
])

export class StreamingSha256 {
  private h = new Uint32Array([0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19])
  private block = new Uint8Array(64)
  private used = 0
  private total = 0
  private w = new Uint32Array(64)

  update(data: Uint8Array): this {
    let i = 0
    this.total += data.length
    while (i < data.length) {
      const take = Math.min(64 - this.used, data.length - i)
      this.block.set(data.subarray(i, i + take), this.used)
      this.used += take
      i += take
      if (this.used === 64) {
        this.compress()
        this.used = 0
      }
    }
    return this
  }

  digestHex(): string {
    const bits = this.total * 8
    const pad = new Uint8Array(((this.used < 56 ? 56 : 120) - this.used) + 8)
    pad[0] = 0x80
    const hi = Math.floor(bits / 0x100000000), lo = bits >>> 0
    const at = pad.length - 8
    pad[at] = hi >>> 24; pad[at + 1] = hi >>> 16; pad[at + 2] = hi >>> 8; pad[at + 3] = hi
    pad[at + 4] = lo >>> 24; pad[at + 5] = lo >>> 16; pad[at + 6] = lo >>> 8; pad[at + 7] = lo
    const total = this.total
    this.update(pad)
    this.total = total
    return Array.from(this.h, (v) => v.toString(16).padStart(8, '0')).join('')
  }

  private compress(): void {
    const w = this.w, b = this.block, h = this.h
    for (let t = 0; t < 16; t++) w[t] = (b[4 * t] << 24) | (b[4 * t + 1] << 16) | (b[4 * t + 2] << 8) | b[4 * t + 3]
    for (let t = 16; t < 64; t++) {
      const x = w[t - 15], y = w[t - 2]
      const s0 = ((x >>> 7) | (x << 25)) ^ ((x >>> 18) | (x << 14)) ^ (x >>> 3)
      const s1 = ((y >>> 17) | (y << 15)) ^ ((y >>> 19) | (y << 13)) ^ (y >>> 10)
      w[t] = (w[t - 16] + s0 + w[t - 7] + s1) | 0
    }
    let [a, bb, c, d, e, f, g, hh] = h
    for (let t = 0; t < 64; t++) {
      const S1 = ((e >>> 6) | (e << 26)) ^ ((e >>> 11) | (e << 21)) ^ ((e >>> 25) | (e << 7))
      const ch = (e & f) ^ (~e & g)
      const t1 = (hh + S1 + ch + K[t] + w[t]) | 0
      const S0 = ((a >>> 2) | (a << 30)) ^ ((a >>> 13) | (a << 19)) ^ ((a >>> 22) | (a << 10))
      const maj = (a & bb) ^ (a & c) ^ (bb & c)
      const t2 = (S0 + maj) | 0
      hh = g; g = f; f = e; e = (d + t1) | 0; d = c; c = bb; bb = a; a = (t1 + t2) | 0
    }
    h[0] += a; h[1] += bb; h[2] += c; h[3] += d; h[4] += e; h[5] += f; h[6] += g; h[7] += hh
  }
}

export async function sha256Hex(bytes: Uint8Array): Promise<string> {
  const subtle = globalThis.crypto?.subtle
  if (subtle) {
    const d = new Uint8Array(await subtle.digest('SHA-256', bytes.slice()))
    return Array.from(d, (v) => v.toString(16).padStart(2, '0')).join('')
  }
  return new StreamingSha256().update(bytes).digestHex()
}
