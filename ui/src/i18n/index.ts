import { ref } from 'vue'
import enUS from './en-US'
import zhCN from './zh-CN'
import hiIN from './hi-IN'
import esES from './es-ES'
import arSA from './ar-SA'
import frFR from './fr-FR'
import bnBD from './bn-BD'
import ptBR from './pt-BR'
import ruRU from './ru-RU'
import idID from './id-ID'
import { toTraditional } from './traditional'
import { traditionalOverrides } from './traditionalOverrides'
import errorKinds from './errorKinds.json'

export { toTraditional }

export type LocaleCode =
  | 'en-US' | 'zh-CN' | 'zh-TW' | 'hi-IN' | 'es-ES' | 'ar-SA'
  | 'fr-FR' | 'bn-BD' | 'pt-BR' | 'ru-RU' | 'id-ID'

export type MessageKey = keyof typeof enUS
export type MessageTable = Partial<Record<string, string>>

interface LocaleInfo { code: LocaleCode; name: string; badge: string; lang: string; rtl: boolean }

const localeInfo: readonly LocaleInfo[] = [
  { code: 'en-US', name: 'English', badge: 'EN', lang: 'en', rtl: false },
  { code: 'zh-CN', name: '简体中文', badge: '简', lang: 'zh-CN', rtl: false },
  { code: 'zh-TW', name: '繁體中文', badge: '繁', lang: 'zh-TW', rtl: false },
  { code: 'hi-IN', name: 'हिन्दी', badge: 'हि', lang: 'hi', rtl: false },
  { code: 'es-ES', name: 'Español', badge: 'ES', lang: 'es', rtl: false },
  { code: 'ar-SA', name: 'العربية', badge: 'ع', lang: 'ar', rtl: true },
  { code: 'fr-FR', name: 'Français', badge: 'FR', lang: 'fr', rtl: false },
  { code: 'bn-BD', name: 'বাংলা', badge: 'বাং', lang: 'bn', rtl: false },
  { code: 'pt-BR', name: 'Português (Brasil)', badge: 'PT', lang: 'pt-BR', rtl: false },
  { code: 'ru-RU', name: 'Русский', badge: 'RU', lang: 'ru', rtl: false },
  { code: 'id-ID', name: 'Bahasa Indonesia', badge: 'ID', lang: 'id', rtl: false },
]

export const supportedLocales: readonly LocaleCode[] = localeInfo.map((l) => l.code)

function buildTraditionalTable(): Record<string, string> {
  const out: Record<string, string> = {}
  for (const [key, text] of Object.entries(zhCN)) {
    out[key] = Object.prototype.hasOwnProperty.call(traditionalOverrides, key)
      ? traditionalOverrides[key as keyof typeof traditionalOverrides]
      : toTraditional(text)
  }
  return out
}

export const messageTables: Record<LocaleCode, MessageTable> = {
  'en-US': enUS,
  'zh-CN': zhCN,
  'zh-TW': buildTraditionalTable(),
  'hi-IN': hiIN,
  'es-ES': esES,
  'ar-SA': arSA,
  'fr-FR': frFR,
  'bn-BD': bnBD,
  'pt-BR': ptBR,
  'ru-RU': ruRU,
  'id-ID': idID,
}

function info(code: string | null | undefined): LocaleInfo | undefined {
  return localeInfo.find((l) => l.code === code)
}

export function mapLanguageTag(tag: unknown): LocaleCode | null {
  const t = String(tag ?? '').trim().toLowerCase().replace(/_/g, '-')
  if (!t) return null
  if (t.startsWith('zh-tw') || t.startsWith('zh-hk') || t.startsWith('zh-mo') || t.includes('hant')) return 'zh-TW'
  if (t === 'zh' || t.startsWith('zh-cn') || t.startsWith('zh-sg') || t.startsWith('zh-') || t.includes('hans')) return 'zh-CN'
  const simple: Array<[string, LocaleCode]> = [
    ['hi', 'hi-IN'], ['es', 'es-ES'], ['ar', 'ar-SA'], ['fr', 'fr-FR'],
    ['bn', 'bn-BD'], ['pt', 'pt-BR'], ['ru', 'ru-RU'],
  ]
  for (const [p, code] of simple) if (t === p || t.startsWith(p + '-')) return code
  if (t === 'id' || t === 'in' || t.startsWith('id-') || t.startsWith('in-')) return 'id-ID'
  if (t === 'en' || t.startsWith('en-')) return 'en-US'
  return null
}

export function detectSystemLocale(): LocaleCode {
  const nav = typeof navigator !== 'undefined' ? navigator : undefined
  if (!nav) return 'en-US'
  const candidates: unknown[] = [...(Array.isArray(nav.languages) ? nav.languages : []), nav.language]
  for (const c of candidates) {
    const code = mapLanguageTag(c)
    if (code) return code
  }
  return 'en-US'
}

export function resolveLocalePreference(pref: unknown): LocaleCode {
  const v = String(pref ?? '').trim()
  if (!v || v.toLowerCase() === 'auto') return detectSystemLocale()
  return mapLanguageTag(v) ?? detectSystemLocale()
}

export const currentLocale = ref<LocaleCode>(detectSystemLocale())

export function setCurrentLocale(code: LocaleCode): void {
  currentLocale.value = code
}

export function isRightToLeft(code: string = currentLocale.value): boolean {
  return info(code)?.rtl ?? false
}
export function localeBadge(code: string = currentLocale.value): string {
  return (info(code) ?? localeInfo[0]).badge
}
export function localeDisplayName(code: string = currentLocale.value): string {
  return (info(code) ?? localeInfo[0]).name
}
export function documentLanguage(): string {
  return info(currentLocale.value)?.lang ?? 'en'
}

export type TranslateParams = Record<string, string | number | boolean | null | undefined>

export function translate(key: string, params?: TranslateParams): string {
  const table = messageTables[currentLocale.value] ?? messageTables['en-US']
  let text = table[key]
  if (text === undefined) text = messageTables['en-US'][key]
  if (text === undefined) text = messageTables['zh-CN'][key]
  if (text === undefined) text = key
  if (params) {
    for (const [name, value] of Object.entries(params)) {
      if (value === undefined) continue
      text = text.split('{' + name + '}').join(String(value))
    }
  }
  return text
}

export const t = translate

export function pickLocaleText(zh: string, en: string): string {
  if (currentLocale.value === 'zh-CN') return zh
  if (currentLocale.value === 'zh-TW') return toTraditional(zh)
  return en
}

const CJK = /[\u4e00-\u9fff]/
const LATIN = /[A-Za-z]/
const MARKER = /^\[PARAVONIX_[A-Z0-9_]+\]\s*/

// Native texts are "中文 / English"; some Chinese halves hold " / " themselves, so the split is
// where the English half begins: the first " / " after which no CJK character follows. An English half never
// begins with "." (a Chinese half may end in a list of extensions: ".html / .csv").
function splitBilingual(text: string): [string, string] | null {
  let idx = text.lastIndexOf(' / ')
  let found = -1
  while (idx > 0) {
    if (CJK.test(text.slice(idx + 3))) break
    if (text[idx + 3] !== '.') found = idx
    idx = text.lastIndexOf(' / ', idx - 1)
  }
  if (found <= 0) return null
  return [text.slice(0, found).trim(), text.slice(found + 3).trim()]
}

// The native error kinds and the item contexts of sync and merge errors carry only a Chinese label; the table is
// shared with the command line, which renders native errors the same way.
const KIND_LABELS: ReadonlyArray<readonly [string, string]> = errorKinds.kinds as Array<[string, string]>
const CONTEXT_LABELS: ReadonlyArray<readonly [string, string]> = errorKinds.contexts as Array<[string, string]>

// A context before the error itself ("删除 a/b.txt: ", "/path/x: "): an item context label up to its first ": ",
// or whatever comes before a kind label that follows ": ". Null when the text begins with the error (a kind label
// there: a kind further on belongs to an inner error its detail quotes).
function splitErrorHead(text: string): [string, string] | null {
  const context = CONTEXT_LABELS.find(([zh]) => text.startsWith(zh + ' ') || text.startsWith(zh + ': '))
  if (context) {
    const colon = text.indexOf(': ', context[0].length)
    if (colon > 0) return [text.slice(0, colon + 2), text.slice(colon + 2)]
  }
  if (KIND_LABELS.some(([zh]) => text.startsWith(zh + ': '))) return null
  let at = -1
  for (const [zh] of KIND_LABELS) {
    const i = text.indexOf(': ' + zh + ': ')
    if (i >= 0 && (at < 0 || i < at)) at = i
  }
  return at >= 0 ? [text.slice(0, at + 2), text.slice(at + 2)] : null
}

function displayErrorHead(head: string): string {
  if (currentLocale.value === 'zh-CN') return head
  if (currentLocale.value === 'zh-TW') return toTraditional(head)
  const context = CONTEXT_LABELS.find(([zh]) => head.startsWith(zh))
  return context ? context[1] + head.slice(context[0].length) : head
}

function displayErrorBody(text: string): string {
  const parts = splitBilingual(text)
  if (parts && CJK.test(parts[0]) && LATIN.test(parts[1])) {
    if (currentLocale.value === 'zh-CN') return parts[0]
    if (currentLocale.value === 'zh-TW') return toTraditional(parts[0])
    return parts[1]
  }
  if (currentLocale.value === 'zh-TW' && CJK.test(text)) return toTraditional(text)
  if (!currentLocale.value.startsWith('zh')) {
    // A kind label before a detail without Chinese (a path, a system message) reads whole in English; so does one
    // whose detail begins with a context of the table ("读取图片头失败 (…): …").
    const kind = KIND_LABELS.find(([zh]) => text.startsWith(zh + ': '))
    if (kind) {
      let detail = text.slice(kind[0].length + 2)
      const context = CONTEXT_LABELS.find(([zh]) => detail.startsWith(zh + ' ') || detail.startsWith(zh + ':'))
      if (context) detail = context[1] + detail.slice(context[0].length)
      if (!CJK.test(detail)) return kind[1] + ': ' + detail
    }
  }
  return text
}

export function displayErrorText(value: unknown): string {
  let text = value === null || value === undefined ? '' : String(value)
  if (!text) return ''
  // Some native texts put the "/" right after a full-width parenthesis: "（…）/ English".
  text = text.replace(MARKER, '').replace(/）\/ /g, '） / ')
  const head = splitErrorHead(text)
  return head ? displayErrorHead(head[0]) + displayErrorBody(head[1]) : displayErrorBody(text)
}

export function nextLocale(code: string): LocaleCode {
  const i = supportedLocales.indexOf(code as LocaleCode)
  return supportedLocales[(i + 1) % supportedLocales.length]
}

/**
 * A view's own label: the view's texts hold in en-US and zh-CN (zh-TW converted from zh-CN), where one
 * shared key would need two texts; other locales take the shared table's translation of the key.
 */
export function viewLabel(own: { zh: string; en: string } | undefined, key: string, locale: string = currentLocale.value): string {
  if (own && locale === 'zh-CN') return own.zh
  if (own && locale === 'zh-TW') return toTraditional(own.zh)
  if (own && locale === 'en-US') return own.en
  const shared = messageTables[locale as LocaleCode]?.[key]
  if (shared !== undefined) return shared
  return own ? own.en : key
}
