// The native commands the hex view calls.
import { invokeCommand } from '../../core/host'
import type { HexAlignedScan, HexBytePatch, HexDiffRange, HexDualSlice, HexPageResult, HexScanSummary } from './hexTypes'

export const scanHexDiff = (leftPath: string, rightPath: string) =>
  invokeCommand<HexScanSummary>('scan_hex_diff_cmd', { leftPath, rightPath })
export const scanHexAligned = (leftPath: string, rightPath: string, window: number, minMatch: number) =>
  invokeCommand<HexAlignedScan>('scan_hex_aligned_cmd', { leftPath, rightPath, options: { window, minMatch } })
export const readHexPage = (leftPath: string, rightPath: string, offset: number, pageSize: number) =>
  invokeCommand<HexPageResult>('read_hex_page_cmd', { leftPath, rightPath, offset, pageSize })
export const readHexDualSlice = (leftPath: string, leftOffset: number, leftLen: number, rightPath: string, rightOffset: number, rightLen: number) =>
  invokeCommand<HexDualSlice>('read_hex_dual_slice_cmd', { leftPath, leftOffset, leftLen, rightPath, rightOffset, rightLen })
export const findNextHexDiff = (leftPath: string, rightPath: string, fromOffset: number | null, backward: boolean) =>
  invokeCommand<HexDiffRange | null>('find_next_hex_diff_cmd', { leftPath, rightPath, fromOffset, backward })
export const findHexPattern = (path: string, pattern: number[], startOffset: number) =>
  invokeCommand<number | null>('find_hex_pattern_cmd', { path, pattern, startOffset })
export const patchHexFile = (path: string, patches: HexBytePatch[]) =>
  invokeCommand<number>('patch_hex_file_cmd', { path, patches })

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
