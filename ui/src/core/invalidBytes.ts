import { confirmDialog } from './dialogs'
import { pickLocaleText as L } from '../i18n'

// The native writers refuse a changed line whose U+FFFD stood for bytes that were not valid; the user may still agree.
export const INVALID_BYTES_MARKER = '[PARAVONIX_INVALID_BYTES]'

// The note beside a text's encoding: how many of its bytes show as U+FFFD.
export function invalidBytesNote(count: number, encoding: string): string {
  const enc = encoding.replace(/ BOM$/, '')
  return L(`${count} 个字节不是有效的 ${enc}，显示为 �`, `${count} bytes are not valid ${enc}; they show as �`)
}

// Runs a save; when it is refused over invalid bytes, asks (naming the line) and saves again with the user's consent.
// Resolves null when the user declines.
export async function saveAskingOverInvalidBytes<T>(save: (allowInvalidBytes: boolean) => Promise<T>): Promise<T | null> {
  try {
    return await save(false)
  } catch (e) {
    const text = String(e instanceof Error ? e.message : e)
    if (!text.includes(INVALID_BYTES_MARKER)) throw e
    const line = /Line (\d+)|row (\d+) column (\d+)/.exec(text)
    const where = line?.[1]
      ? L(`第 ${line[1]} 行`, `Line ${line[1]}`)
      : line?.[2] ? L(`第 ${line[2]} 行第 ${line[3]} 列`, `Row ${line[2]} column ${line[3]}`) : L('一处修改', 'A change')
    const ok = await confirmDialog(
      L(`${where}含有代表无效字节的 “�”。保存会把这些原始字节换成 “�”，仍要保存吗？`,
        `${where} holds � standing for bytes that are not valid in the file's encoding. Saving replaces those bytes with �. Save anyway?`),
      { title: L('将改变无效字节', 'Invalid bytes would change'), confirmText: L('仍然保存', 'Save Anyway'), danger: true })
    if (!ok) return null
    return await save(true)
  }
}
