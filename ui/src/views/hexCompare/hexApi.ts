// The commands the hex view calls; the four with an in-page operation reach the engine outside the desktop, the
// others fail there and the view falls back to page reads.
import { invokeCommand } from '../../core/host'
import * as api from '../../core/api'
import type { HexAlignedScan, HexBytePatch, HexDiffRange, HexDualSlice, HexPageResult, HexScanSummary } from './hexTypes'

export const scanHexDiff = (leftPath: string, rightPath: string) => api.scanHexDiff(leftPath, rightPath) as Promise<HexScanSummary>
export const scanHexAligned = (leftPath: string, rightPath: string, window: number, minMatch: number) =>
  invokeCommand<HexAlignedScan>('scan_hex_aligned_cmd', { leftPath, rightPath, options: { window, minMatch } })
export const readHexPage = (leftPath: string, rightPath: string, offset: number, pageSize: number) =>
  api.readHexPage(leftPath, rightPath, offset, pageSize) as Promise<HexPageResult>
export const readHexDualSlice = (leftPath: string, leftOffset: number, leftLen: number, rightPath: string, rightOffset: number, rightLen: number) =>
  invokeCommand<HexDualSlice>('read_hex_dual_slice_cmd', { leftPath, leftOffset, leftLen, rightPath, rightOffset, rightLen })
export const findNextHexDiff = (leftPath: string, rightPath: string, fromOffset: number | null, backward: boolean) =>
  invokeCommand<HexDiffRange | null>('find_next_hex_diff_cmd', { leftPath, rightPath, fromOffset, backward })
export const findHexPattern = (path: string, pattern: number[], startOffset: number) => api.findHexPattern(path, pattern, startOffset)
export const patchHexFile = (path: string, patches: HexBytePatch[]) => api.patchHexFile(path, patches) as Promise<number>

// A slice read through two page reads (the same path on both sides), cut to the lengths asked.
export async function readDualSliceByPages(leftPath: string, leftOffset: number, leftLen: number,
  rightPath: string, rightOffset: number, rightLen: number): Promise<HexDualSlice> {
  const [l, r] = await Promise.all([
    readHexPage(leftPath, leftPath, leftOffset, Math.max(16, leftLen)),
    readHexPage(rightPath, rightPath, rightOffset, Math.max(16, rightLen)),
  ])
  return {
    leftOffset, rightOffset, leftSize: l.leftSize, rightSize: r.leftSize,
    leftBytes: l.leftBytes.slice(0, leftLen), rightBytes: r.leftBytes.slice(0, rightLen),
  }
}
