// Byte-range scan, pages, pattern search and byte patches of the in-page engine.
import { callBridge } from '../core/host'
import { base64ToBytes, bytesToBase64 } from '../core/bytes'
import {
  CHUNK, getHarmonyBridge, isHostPath, mapBridgeError, openRandomAccessWeb, readRawBytesWeb, statPathWeb, writeRawBytesWeb,
} from './fileStore'
import type { HexBytePatch, HexDiffRange, HexPageResult, HexScanSummary } from '../core/wire/hexCompare'

export const MAX_HEX_RANGES = 200_000

export async function scanHexDiffWeb(leftPath: string, rightPath: string): Promise<HexScanSummary> {
  const [l, r] = await Promise.all([openRandomAccessWeb(leftPath), openRandomAccessWeb(rightPath)])
  const maxSize = Math.max(l.size, r.size)
  const ranges: HexDiffRange[] = []
  let diffBytes = 0, truncated = false, runStart = -1
  const close = (end: number) => {
    if (runStart < 0) return
    if (ranges.length < MAX_HEX_RANGES) ranges.push({ startOffset: runStart, length: end - runStart })
    else truncated = true
    runStart = -1
  }
  for (let at = 0; at < maxSize; at += CHUNK) {
    const n = Math.min(CHUNK, maxSize - at)
    const [a, b] = await Promise.all([l.read(at, n), r.read(at, n)])
    for (let i = 0; i < n; i++) {
      const differs = i >= a.length || i >= b.length || a[i] !== b[i]
      if (differs) {
        diffBytes++
        if (runStart < 0) runStart = at + i
      } else close(at + i)
    }
  }
  close(maxSize)
  return { leftSize: l.size, rightSize: r.size, maxSize, diffBytes, diffRanges: ranges, truncatedRanges: truncated }
}

async function pageSide(path: string, offset: number, pageSize: number, sliced: boolean): Promise<[number, Uint8Array]> {
  if (!path) return [0, new Uint8Array(0)]
  if (sliced && isHostPath(path)) {
    try {
      const st = JSON.parse(String(await callBridge('statFileJson', path)))
      const size = Number(st?.size) || 0
      const b64 = offset < size ? String((await callBridge('readFileSliceBase64', path, offset, pageSize)) ?? '') : ''
      return [size, base64ToBytes(b64)]
    } catch (e) {
      throw mapBridgeError(e)
    }
  }
  const b = await readRawBytesWeb(path)
  return [b.length, b.slice(Math.min(offset, b.length), Math.min(offset + pageSize, b.length))]
}

export async function readHexPageWeb(leftPath: string, rightPath: string, offset: number, pageSize: number): Promise<HexPageResult> {
  const bridge = getHarmonyBridge()
  const sliced = !!bridge && typeof bridge.statFileJson === 'function' && typeof bridge.readFileSliceBase64 === 'function'
  const at = Math.max(0, Math.floor(offset))
  const [[leftSize, lb], [rightSize, rb]] = await Promise.all([pageSide(leftPath, at, pageSize, sliced), pageSide(rightPath, at, pageSize, sliced)])
  return { offset: at, pageSize, leftSize, rightSize, leftBytes: [...lb], rightBytes: [...rb] }
}

export async function findHexPatternWeb(path: string, pattern: number[], startOffset: number): Promise<number | null> {
  if (!pattern?.length) return null
  const pat = Uint8Array.from(pattern, (v) => v & 0xff)
  const r = await openRandomAccessWeb(path)
  for (let at = Math.max(0, Math.floor(startOffset || 0)); ; at += CHUNK) {
    const want = CHUNK + pat.length - 1
    const w = await r.read(at, want)
    const starts = Math.min(CHUNK, w.length - pat.length + 1)
    outer: for (let i = 0; i < starts; i++) {
      for (let k = 0; k < pat.length; k++) if (w[i + k] !== pat[k]) continue outer
      return at + i
    }
    if (w.length < want) return null
  }
}

const READ_ONLY = '无法直接覆盖只读虚拟路径（Git 历史版本或压缩包条目） / Cannot overwrite a read-only item (Git history version or archive entry)'

export async function patchHexFileWeb(path: string, patches: HexBytePatch[]): Promise<number> {
  if (path.startsWith('git::') || path.includes('!/')) throw new Error(READ_ONLY)
  const byOffset = new Map<number, number>()
  for (const p of patches ?? []) {
    const o = Math.floor(Number(p?.offset))
    if (!Number.isFinite(o) || o < 0) continue
    byOffset.set(o, Number(p.value) & 0xff)
  }
  const offsets = [...byOffset.keys()].sort((a, b) => a - b)
  const runs: { offset: number; bytes: number[] }[] = []
  for (const o of offsets) {
    const last = runs[runs.length - 1]
    if (last && last.offset + last.bytes.length === o) last.bytes.push(byOffset.get(o)!)
    else runs.push({ offset: o, bytes: [byOffset.get(o)!] })
  }
  const end = runs.length ? runs[runs.length - 1].offset + runs[runs.length - 1].bytes.length : 0
  const bridge = getHarmonyBridge()
  if (bridge && typeof bridge.patchFileBytes === 'function' && isHostPath(path)) {
    const st = await statPathWeb(path, true)
    const size = st?.size ?? 0
    if (!runs.length) return size
    const json = JSON.stringify(runs.map((r) => ({ offset: r.offset, bytesBase64: bytesToBase64(Uint8Array.from(r.bytes)) })))
    if (!(await callBridge('patchFileBytes', path, json))) throw new Error('保存失败，文件未被修改 / Save failed — the file was not changed')
    return Math.max(size, end)
  }
  let bytes: Uint8Array
  try {
    bytes = await readRawBytesWeb(path)
  } catch (e) {
    throw new Error(`无法读取原文件，已取消保存以免损坏文件 / Cannot read the original file — save cancelled to protect it（${e instanceof Error ? e.message : String(e)}）`)
  }
  const st = await statPathWeb(path)
  if (st && st.size !== bytes.length) throw new Error('原文件读取不完整，已取消保存以免损坏文件 / The original file was not read completely — save cancelled to protect it')
  if (!runs.length) return bytes.length
  const out = new Uint8Array(Math.max(bytes.length, end))
  out.set(bytes)
  for (const r of runs) out.set(r.bytes, r.offset)
  await writeRawBytesWeb(path, out, true)
  return out.length
}
