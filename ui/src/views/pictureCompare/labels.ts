// The view's own labels. The shared tables are asked first; a key they lack takes the en-US text in
// en-US and the zh-CN text otherwise (converted for zh-TW), then the key itself.
import { currentLocale, messageTables, toTraditional } from '../../i18n'

type Pair = readonly [zh: string, en: string]

export const pictureLabels: Record<string, Pair> = {
  leftPlaceholder: ['左侧图片路径...', 'Left image path...'],
  rightPlaceholder: ['右侧图片路径...', 'Right image path...'],
  pickLeftImage: ['选择左侧图片', 'Choose left image'],
  pickRightImage: ['选择右侧图片', 'Choose right image'],
  zoomOut: ['缩小', 'Zoom out'],
  zoomIn: ['放大', 'Zoom in'],
  zoomFit: ['适应', 'Fit'],
  zoomFitTitle: ['缩放适应视口', 'Fit image to viewport'],
  zoomOneToOneTitle: ['原始 1:1 像素尺寸', 'Actual 1:1 pixel size'],
  diffBbox: ['差异框', 'Diff Box'],
  diffBboxTitle: ['显示差异区域包围盒', 'Show the bounding box of the differences'],
  jumpToBboxTitle: ['点击居中并缩放至差异区域', 'Click to center and zoom to the differing region'],
  metadataBtn: ['元数据 / EXIF', 'Metadata / EXIF'],
  metadataTitle: ['元数据与 EXIF 对比', 'Metadata & EXIF Comparison'],
  metadataOnlyDiff: ['仅显示差异', 'Only differences'],
  metadataFallbackNote: ['基础图像元数据摘要', 'Basic image metadata summary'],
  metadataProp: ['属性', 'Property'],
  metadataGroup: ['分组', 'Group'],
  metadataBasic: ['基础', 'Basic'],
  metadataExif: ['EXIF', 'EXIF'],
  metadataAllEqual: ['所有元数据字段一致', 'All metadata fields match'],
  metadataNone: ['暂无元数据', 'No metadata available'],
  metadataDiffSummary: ['项差异', 'diff'],
  metadataTotal: ['共', 'total'],
  metadataRowsUnit: ['项', ''],
  closePanel: ['关闭', 'Close'],
  identicalPixels: ['✓ 像素完全一致', '✓ Pixels identical'],
  diffPixels: ['差异像素', 'Diff pixels'],
  leftShort: ['左', 'L'],
  rightShort: ['右', 'R'],
  maxDelta: ['最大通道差', 'Max Δ'],
  bboxLabel: ['差异框', 'BBox'],
  swipePos: ['卷帘位置', 'Swipe'],
  blendOpacity: ['叠加透明度', 'Opacity'],
  leftOriginal: ['左侧原图', 'Left original'],
  rightOriginal: ['右侧原图', 'Right original'],
  diffMapTitle: ['像素容差差异图 (红=像素变化 / 蓝=尺寸超出)', 'Tolerance Pixel Diff (Red = changed / Cyan = overhang)'],
  swipeTitle: ['卷帘对比 (左 / 右 1:1 左上角对齐)', 'Swipe Compare (Top-left 1:1 aligned)'],
  blendTitle: ['透明叠加对比 (1:1 左上角对齐)', 'Onion-skin Blend (Top-left 1:1 aligned)'],
  inspectorHint: [
    '悬停任意画面查看双侧像素 RGBA / #HEX · 拖拽平移 · 滚轮以光标为中心缩放 · 单击锁定像素',
    'Hover any pane to inspect Left/Right RGBA & #HEX · Drag to pan · Scroll to zoom at cursor · Click to pin pixel',
  ],
  inspectorCoord: ['坐标', 'Pixel'],
  inspectorLeft: ['左侧', 'Left'],
  inspectorRight: ['右侧', 'Right'],
  inspectorDiff: ['差异图', 'Diff'],
  inspectorOutOfBounds: ['超出范围', 'Out of bounds'],
  inspectorEqual: ['一致', 'Equal'],
  inspectorDiffTag: ['差异', 'Diff'],
  inspectorOverhang: ['尺寸超出', 'Overhang'],
  inspectorEmpty: ['空白区', 'Empty'],
  inspectorPinned: ['已锁定', 'Pinned'],
  inspectorUnpin: ['解除锁定', 'Unpin'],
  emptyHint: [
    '支持 PNG / JPEG / WebP / GIF / BMP / ICO / TIFF，提供同步缩放平移、双侧像素取色、EXIF 对比与差异包围盒',
    'Supports PNG / JPEG / WebP / GIF / BMP / ICO / TIFF with synced pan & zoom, dual pixel inspector, EXIF diff & bounding box',
  ],
  statusPrefix: ['图片对比', 'Picture Compare'],
  metaDimensions: ['尺寸', 'Dimensions'],
  metaFormat: ['格式', 'Format'],
  metaColorType: ['颜色类型', 'Color type'],
  metaBitsPerPixel: ['色深 (位/像素)', 'Bits per pixel'],
  metaHasAlpha: ['透明通道', 'Alpha channel'],
  metaFileSize: ['文件大小', 'File size'],
  metaSha256: ['SHA-256', 'SHA-256'],
  yes: ['有', 'Yes'],
  no: ['无', 'No'],
  externalReloaded: ['文件已在外部修改，已刷新', 'File changed on disk — reloaded'],
  swapSidesTitle: ['交换左右', 'Swap sides'],
  exportDiffPng: ['导出差异图', 'Export Diff PNG'],
  exportDiffPngTitle: ['将差异图导出为 PNG 文件', 'Save the difference picture as a PNG file'],
  exportDiffPngOk: ['已导出差异图：', 'Exported diff image: '],
  channelLabel: ['通道', 'Channel'],
  channelRgb: ['RGB', 'RGB'],
  channelR: ['R 红', 'R'],
  channelG: ['G 绿', 'G'],
  channelB: ['B 蓝', 'B'],
  channelA: ['A 透明', 'A'],
  channelLuma: ['Luma 亮度', 'Luminance'],
  rotateTitle: ['顺时针旋转 90°（非破坏性预览）', 'Rotate 90° CW (non-destructive preview)'],
  flipHTitle: ['水平镜像', 'Mirror horizontally'],
  flipVTitle: ['垂直镜像', 'Mirror vertically'],
  resetTransformTitle: ['重置旋转与镜像', 'Reset rotation and mirroring'],
  histogramBtn: ['直方图', 'Histogram'],
  histogramTitle: ['RGB 与亮度直方图', 'RGB & luminance histograms'],
  histogramMean: ['均亮', 'Mean'],
  histogramStd: ['对比度 σ', 'Contrast σ'],
}

export function pictureLabel(key: string, locale: string = currentLocale.value): string {
  const shared = messageTables[locale as keyof typeof messageTables]?.[key]
  if (typeof shared === 'string') return shared
  const own = pictureLabels[key]
  if (!own) return key
  if (locale === 'en-US') return own[1]
  if (locale === 'zh-TW') return toTraditional(own[0])
  return own[0]
}

// Texts the view words itself by language (the export dialog's title, a bad data URL).
export function byLanguage(zh: string, en: string, locale: string = currentLocale.value): string {
  if (locale === 'zh-CN') return zh
  if (locale === 'zh-TW') return toTraditional(zh)
  return en
}
