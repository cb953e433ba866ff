// Logic of the patch view, kept free of components so it can be tested on its own.
import { baseName, documentTextFileName, isDocumentPath, languageForPath } from '../../core/highlight'

import type { AppliedHunk, FilePatch, PatchApplyOptions, PatchApplyResult, RejectedHunk } from '../../core/wire/patch'

/** The view's choices for applying: every option of the command, set. */
export type PatchViewOptions = Required<PatchApplyOptions>

/** Above this many characters of target plus patch, typing no longer recomputes. */
export const LIVE_LIMIT = 512 * 1024
export const LIVE_DELAY_MS = 160

export function optionsFromDefaults(d: Record<string, unknown> | undefined): PatchViewOptions {
  const o: PatchViewOptions = { fuzz: 2, maxOffset: null, ignoreWhitespace: false, reverse: false }
  if (!d) return o
  if (typeof d.fuzz === 'number' && Number.isFinite(d.fuzz) && d.fuzz >= 0 && d.fuzz <= 5) o.fuzz = Math.round(d.fuzz)
  if (typeof d.ignoreWhitespace === 'boolean') o.ignoreWhitespace = d.ignoreWhitespace
  if (typeof d.reverse === 'boolean') o.reverse = d.reverse
  return o
}

/** A folder read as the target: the readers' "is a folder, not a file" (either half of it). */
export function isFolderTargetError(text: string): boolean {
  return text.includes('is a folder, not a file: ') || text.includes('是文件夹，不是文件')
}
export const FOLDER_TARGET_TEXT: [string, string] = ['目标是文件夹，请选择文件', 'The target is a folder; choose a file']

const signed = (n: number) => (n > 0 ? `+${n}` : String(n))
export { signed }

export function statusLine(result: PatchApplyResult | null, failed: boolean, zh: boolean): string {
  if (failed) return zh ? '应用补丁 · 补丁解析错误' : 'Apply Patch · Parse Error'
  if (!result) return zh ? '应用补丁 · 请选择或粘贴目标文本与补丁' : 'Apply Patch · Choose or paste target & patch'
  const a = result.appliedHunks.length, r = result.rejectedHunks.length
  const o = result.maxOffset !== 0 ? (zh ? ` · 最大偏移 ${signed(result.maxOffset)}` : ` · Max offset ${signed(result.maxOffset)}`) : ''
  const f = result.maxFuzz > 0 ? ` · Fuzz ${result.maxFuzz}` : ''
  return zh ? `应用补丁 · 已应用 ${a}/${result.totalHunks} 块 · 拒绝 ${r} 块${o}${f}` : `Apply Patch · Applied ${a}/${result.totalHunks} · Rejected ${r}${o}${f}`
}

export type HunkCard = ({ state: 'applied' } & AppliedHunk) | ({ state: 'rejected' } & RejectedHunk)
export function hunkCards(result: PatchApplyResult | null): HunkCard[] {
  if (!result) return []
  const cards: HunkCard[] = [
    ...result.appliedHunks.map((h) => ({ state: 'applied' as const, ...h })),
    ...result.rejectedHunks.map((h) => ({ state: 'rejected' as const, ...h })),
  ]
  return cards.sort((x, y) => x.index - y.index)
}

export function reasonLabel(reason: string): [string, string] {
  if (reason === 'alreadyApplied') return ['已应用', 'Already Applied']
  if (reason === 'outOfRange') return ['超出范围', 'Out of Range']
  return ['上下文不匹配', 'Context Mismatch']
}

const realPath = (p: string | undefined) => (p && p !== '/dev/null' ? p : '')

export function sectionPill(f: FilePatch, i: number): { badge: string; name: string; hunks: string } {
  return {
    badge: f.isNewFile ? 'NEW' : f.isDeletedFile ? 'DEL' : '',
    name: realPath(f.newPath) || f.oldPath || `#${i + 1}`,
    hunks: `${f.hunks.length}h`,
  }
}

export function paneLabels(targetPath: string, section: FilePatch | undefined, zh: boolean): { left: string; right: string; language: string } {
  const t = targetPath.trim()
  const oldP = realPath(section?.oldPath), newP = realPath(section?.newPath)
  const left = t || (oldP ? `${oldP} (${zh ? '原始' : 'Original'})` : zh ? '目标原文' : 'Target Original')
  const name = t || newP
  const right = name ? `${name} (${zh ? '补丁预览' : 'Patched Preview'})` : zh ? '补丁应用结果预览' : 'Patched Output Preview'
  const langFrom = t || newP || oldP
  return { left, right, language: langFrom ? languageForPath(langFrom) : 'plaintext' }
}

export const isReadOnlyVirtual = (p: string) => p.startsWith('git::') || p.includes('!/')

/** The name the save dialog proposes. */
export function saveSuggestion(targetPath: string, section: FilePatch | undefined): string {
  const t = targetPath.trim()
  if (t && isDocumentPath(t)) return documentTextFileName(t)
  return baseName(t) || baseName(realPath(section?.newPath)) || 'patched.txt'
}

/** Only the dispatcher's answer for a command it does not know means the host lacks it. */
export function isCommandMissing(error: unknown, command: string): boolean {
  const text = String(error instanceof Error ? error.message : error)
  return text === `Command ${command} not found` || text === `unknown command: ${command}`
}

export const countLines = (s: string) => (s ? s.split('\n').length : 0)

export const SAMPLE_TARGET = [
  '// Paravonix Patch Apply Demo',
  'export interface ServerConfig {',
  '  host: string;',
  '  port: number;',
  '  timeoutMs: number;',
  '  enableTls: boolean;',
  '}',
  '',
  'export function createDefaultConfig(): ServerConfig {',
  '  return {',
  '    host: "127.0.0.1",',
  '    port: 8080,',
  '    timeoutMs: 5000,',
  '    enableTls: false,',
  '  };',
  '}',
  '',
  'export function formatEndpoint(config: ServerConfig): string {',
  '  const protocol = config.enableTls ? "https" : "http";',
  '  return `${protocol}://${config.host}:${config.port}`;',
  '}',
].join('\n') + '\n'

export const SAMPLE_PATCH = [
  'diff --git a/src/config.ts b/src/config.ts',
  '--- a/src/config.ts',
  '+++ b/src/config.ts',
  '@@ -2,6 +2,7 @@ export interface ServerConfig {',
  ' export interface ServerConfig {',
  '   host: string;',
  '   port: number;',
  '   timeoutMs: number;',
  '   enableTls: boolean;',
  '+  maxRetries: number;',
  ' }',
  '@@ -10,8 +11,9 @@ export function createDefaultConfig(): ServerConfig {',
  '   return {',
  '     host: "127.0.0.1",',
  '-    port: 8080,',
  '-    timeoutMs: 5000,',
  '+    port: 8443,',
  '+    timeoutMs: 15000,',
  '     enableTls: false,',
  '+    maxRetries: 3,',
  '   };',
  ' }',
].join('\n') + '\n'
