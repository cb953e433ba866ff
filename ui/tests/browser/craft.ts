// Builders of small crafted inputs for the in-page reader tests: ZIP packages, compound files and PDFs.
import { deflateRawSync, deflateSync } from 'node:zlib'

export function zipBytes(parts: Record<string, string | Uint8Array>): Buffer {
  const locals: Buffer[] = []
  const centrals: Buffer[] = []
  let offset = 0
  for (const [name, content] of Object.entries(parts)) {
    const nameBuf = Buffer.from(name, 'utf8')
    const data = typeof content === 'string' ? Buffer.from(content, 'utf8') : Buffer.from(content)
    const packed = deflateRawSync(data)
    const local = Buffer.alloc(30)
    local.writeUInt32LE(0x04034b50, 0)
    local.writeUInt16LE(20, 4)
    local.writeUInt16LE(0x0800, 6)
    local.writeUInt16LE(8, 8)
    local.writeUInt32LE(packed.length, 18)
    local.writeUInt32LE(data.length, 22)
    local.writeUInt16LE(nameBuf.length, 26)
    const central = Buffer.alloc(46)
    central.writeUInt32LE(0x02014b50, 0)
    central.writeUInt16LE(20, 4)
    central.writeUInt16LE(20, 6)
    central.writeUInt16LE(0x0800, 8)
    central.writeUInt16LE(8, 10)
    central.writeUInt16LE(0x21, 14)
    central.writeUInt32LE(packed.length, 20)
    central.writeUInt32LE(data.length, 24)
    central.writeUInt16LE(nameBuf.length, 28)
    central.writeUInt32LE(offset, 42)
    locals.push(local, nameBuf, packed)
    centrals.push(central, nameBuf)
    offset += 30 + nameBuf.length + packed.length
  }
  const dir = Buffer.concat(centrals)
  const end = Buffer.alloc(22)
  end.writeUInt32LE(0x06054b50, 0)
  end.writeUInt16LE(Object.keys(parts).length, 8)
  end.writeUInt16LE(Object.keys(parts).length, 10)
  end.writeUInt32LE(dir.length, 12)
  end.writeUInt32LE(offset, 16)
  return Buffer.concat([...locals, dir, end])
}

export interface CfbEntry {
  name: string
  type: number // 2 stream, 5 root
  left?: number
  right?: number
  child?: number
  start?: number
  size?: number
}

export interface CfbOptions {
  entries: CfbEntry[]
  /** Sectors after the FAT (sector 0) and the directory (sector 1), from sector 2 on. */
  sectors?: Buffer[]
  /** FAT values by sector number; unset sectors end their chain. */
  fat?: Record<number, number>
  header?: (h: Buffer) => void
  miniCutoff?: number
}

const FREE = 0xffffffff
const END = 0xfffffffe

export function cfbBytes(o: CfbOptions): Buffer {
  const h = Buffer.alloc(512)
  Buffer.from([0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1]).copy(h)
  h.writeUInt16LE(0x3e, 24)
  h.writeUInt16LE(3, 26)
  h.writeUInt16LE(0xfffe, 28)
  h.writeUInt16LE(9, 30)
  h.writeUInt16LE(6, 32)
  h.writeUInt32LE(1, 44)
  h.writeUInt32LE(1, 48)
  h.writeUInt32LE(o.miniCutoff ?? 0, 56)
  h.writeUInt32LE(END, 60)
  h.writeUInt32LE(END, 68)
  for (let i = 0; i < 109; i++) h.writeUInt32LE(i === 0 ? 0 : FREE, 76 + 4 * i)
  o.header?.(h)
  const fat = Buffer.alloc(512, 0xff)
  const sectors = o.sectors ?? []
  fat.writeUInt32LE(0xfffffffd, 0)
  fat.writeUInt32LE(END, 4)
  for (let s = 2; s < 2 + sectors.length; s++) fat.writeUInt32LE(END, 4 * s)
  for (const [s, v] of Object.entries(o.fat ?? {})) fat.writeUInt32LE(v, 4 * Number(s))
  const dir = Buffer.alloc(512)
  o.entries.forEach((e, i) => {
    const p = i * 128
    const name = Buffer.from(e.name + '\0', 'utf16le')
    name.copy(dir, p)
    dir.writeUInt16LE(name.length, p + 64)
    dir[p + 66] = e.type
    dir.writeUInt32LE(e.left ?? FREE, p + 68)
    dir.writeUInt32LE(e.right ?? FREE, p + 72)
    dir.writeUInt32LE(e.child ?? FREE, p + 76)
    dir.writeUInt32LE(e.start ?? END, p + 116)
    dir.writeUInt32LE(e.size ?? 0, p + 120)
  })
  const padded = sectors.map((s) => Buffer.concat([s, Buffer.alloc((512 - (s.length % 512)) % 512)]))
  return Buffer.concat([h, fat, dir, ...padded])
}

/** A compound file with one stream laid out in consecutive sectors from sector 2. */
export function cfbWithStream(name: string, data: Buffer, extra: Partial<CfbOptions> = {}): Buffer {
  const n = Math.max(1, Math.ceil(data.length / 512))
  const sectors = Array.from({ length: n }, (_, i) => data.subarray(i * 512, (i + 1) * 512))
  const fat: Record<number, number> = {}
  for (let i = 0; i < n - 1; i++) fat[2 + i] = 3 + i
  return cfbBytes({
    entries: [{ name: 'Root Entry', type: 5, child: 1 }, { name, type: 2, start: 2, size: data.length }],
    sectors,
    ...extra,
    fat: { ...fat, ...(extra.fat ?? {}) },
  })
}

/** A PowerPoint record: version, type and body. */
export function pptRecord(type: number, body: Buffer, container = false): Buffer {
  const h = Buffer.alloc(8)
  h.writeUInt16LE(container ? 0x0f : 0, 0)
  h.writeUInt16LE(type, 2)
  h.writeUInt32LE(body.length, 4)
  return Buffer.concat([h, body])
}

/** A one-page PDF whose content stream (Flate-compressed) is `content`; `extra` adds objects. */
export function pdfBytes(content: string, opts: { fontDict?: string; extra?: string[]; raw?: boolean } = {}): Buffer {
  const data = opts.raw ? Buffer.from(content, 'latin1') : deflateSync(Buffer.from(content, 'latin1'))
  const filter = opts.raw ? '' : '/Filter /FlateDecode '
  const head = Buffer.from(
    '%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n' +
      '2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n' +
      `3 0 obj << /Type /Page /Parent 2 0 R /Resources << /Font << ${opts.fontDict ?? '/F1 5 0 R'} >> >> /Contents 4 0 R >> endobj\n` +
      `4 0 obj << ${filter}/Length ${data.length} >>\nstream\n`,
    'latin1',
  )
  const tail = Buffer.from(
    '\nendstream\nendobj\n5 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> endobj\n' + (opts.extra ?? []).join('\n') + '\ntrailer << /Root 1 0 R >>\n%%EOF\n',
    'latin1',
  )
  return Buffer.concat([head, data, tail])
}
