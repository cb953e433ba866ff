// The picture view's own types; the records of its commands live in core/wire/picture.ts.
export type ViewMode = 'diff' | 'sideBySide' | 'swipe' | 'blend'
export type Channel = 'rgb' | 'r' | 'g' | 'b' | 'a' | 'luma'

export interface PictureViewOptions {
  viewMode: ViewMode
  tolerance: number
  ignoreAlpha: boolean
  showBbox: boolean
  showMetadata: boolean
  onlyDiffMeta: boolean
  showHistogram: boolean
}

// Decoded RGBA of one picture in the page.
export interface Rgba { width: number; height: number; data: Uint8ClampedArray | Uint8Array }
