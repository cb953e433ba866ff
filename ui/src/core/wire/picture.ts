// The picture compare records as the native picture commands and the in-page engine answer them.
export interface ImageMetaDto {
  path: string
  width: number
  height: number
  format: string
  colorType: string
  fileSize: number
  sha256: string
  dataUrl: string
}

export interface DiffBoundingBox { x: number; y: number; width: number; height: number; pixelCount: number }

export interface ImageDiffStats {
  totalPixels: number
  mismatchedPixels: number
  mismatchPercent: number
  maxChannelDelta: number
  identical: boolean
  sameDimensions: boolean
  diffBbox?: DiffBoundingBox | null
}

export interface ImageCompareResult { left: ImageMetaDto; right: ImageMetaDto; diffDataUrl: string; stats: ImageDiffStats }

export interface ExifTagDto { key: string; name: string; group: string; value: string }

export interface MetadataRow {
  key: string
  group: string
  label: string
  left: string | null
  right: string | null
  differs: boolean
}

export interface ImageMetadataCompare { left?: unknown; right?: unknown; rows: MetadataRow[]; differingRows: number }
