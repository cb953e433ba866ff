import { afterEach, describe, expect, it, vi } from 'vitest'
import {
  currentLocale, detectSystemLocale, displayErrorText, mapLanguageTag, messageTables, nextLocale, pickLocaleText,
  resolveLocalePreference, setCurrentLocale, supportedLocales, toTraditional, translate, type LocaleCode,
} from '../src/i18n'
import { traditionalOverrides } from '../src/i18n/traditionalOverrides'
import zhCN from '../src/i18n/zh-CN'
import errorTextCases from './errorTextCases.json'

const reference = messageTables['en-US']
const placeholders = (s: string) => [...s.matchAll(/\{([a-zA-Z]+)\}/g)].map((m) => m[1]).sort()

afterEach(() => setCurrentLocale('en-US'))

describe('translation tables', () => {
  it.each(supportedLocales)('%s has every key of the default table, in order, with the same placeholders', (code) => {
    const table = messageTables[code]
    const missing = Object.keys(reference).filter((k) => typeof table[k] !== 'string' || table[k] === '')
    expect(missing).toEqual([])
    expect(Object.keys(table)).toEqual(Object.keys(reference))
    for (const [k, v] of Object.entries(reference)) expect(placeholders(table[k]!), `${code}.${k}`).toEqual(placeholders(v!))
  })

  it.each(supportedLocales)('%s keeps the blanks the code relies on', (code) => {
    const table = messageTables[code]
    const chinese = code === 'zh-CN' || code === 'zh-TW'
    for (const k of ['cmdNewPrefix', 'cmdDemoPrefix', 'cmdToolPrefix', 'cmdThemePrefix', 'dzDraggingPrefix']) {
      expect(table[k]!.endsWith(' '), `${code}.${k}`).toBe(!chinese)
    }
    for (const k of Object.keys(reference).filter((x) => /^aboutSummary.*Body$/.test(x))) {
      expect(table[k]!.startsWith(' '), `${code}.${k}`).toBe(!chinese)
    }
  })

  it('derives zh-TW from zh-CN, with the override texts written out', () => {
    const tw = messageTables['zh-TW']
    for (const [k, v] of Object.entries(traditionalOverrides)) expect(tw[k]).toBe(v)
    expect(tw.themeDark).toBe('深色護眼')
    for (const [k, v] of Object.entries(zhCN)) if (!(k in traditionalOverrides)) expect(tw[k]).toBe(toTraditional(v))
  })
})

describe('translate', () => {
  it('fills named placeholders and leaves unknown ones', () => {
    expect(translate('timeMinsAgo', { n: 5 })).toBe('5m ago')
    setCurrentLocale('zh-CN')
    expect(translate('timeMinsAgo', { n: 5 })).toBe('5 分钟前')
    setCurrentLocale('en-US')
    expect(translate('mergeResolvedProgress', { resolved: 2 })).toBe('Resolved 2/{total}')
  })

  it('falls back to en-US, then zh-CN, then the key', () => {
    const ar = messageTables['ar-SA'] as Record<string, string>
    const saved = ar.ready
    delete ar.ready
    try {
      setCurrentLocale('ar-SA')
      expect(translate('ready')).toBe('Ready')
      expect(translate('noSuchKeyAnywhere')).toBe('noSuchKeyAnywhere')
    } finally {
      ar.ready = saved
    }
  })
})

describe('locale choice', () => {
  it.each([
    ['zh_Hant_HK', 'zh-TW'], ['zh-HK', 'zh-TW'], ['zh-Hant', 'zh-TW'], ['zh-SG', 'zh-CN'], ['zh', 'zh-CN'],
    ['pt-PT', 'pt-BR'], ['es-MX', 'es-ES'], ['en-GB', 'en-US'], ['in', 'id-ID'], ['de-DE', null], ['ja', null], ['', null], [null, null],
  ])('maps %s to %s', (tag, code) => {
    expect(mapLanguageTag(tag)).toBe(code)
  })

  it('follows the browser languages in order, else English', () => {
    const langs = vi.spyOn(navigator, 'languages', 'get')
    const lang = vi.spyOn(navigator, 'language', 'get')
    langs.mockReturnValue(['de-DE', 'fr-CA'])
    lang.mockReturnValue('de-DE')
    expect(resolveLocalePreference('auto')).toBe('fr-FR')
    langs.mockReturnValue(['de-DE'])
    expect(detectSystemLocale()).toBe('en-US')
    expect(resolveLocalePreference(' de ')).toBe('en-US')
    expect(resolveLocalePreference('zh_hk')).toBe('zh-TW')
    expect(resolveLocalePreference('ZH-SG')).toBe('zh-CN')
    vi.restoreAllMocks()
  })

  it('cycles through all eleven and back', () => {
    let c: LocaleCode = currentLocale.value
    const start = c
    for (let i = 0; i < 11; i++) c = nextLocale(c)
    expect(c).toBe(start)
    expect(nextLocale('id-ID')).toBe('en-US')
  })
})

describe('locale texts and native errors', () => {
  it('picks Chinese, traditional Chinese or English', () => {
    setCurrentLocale('zh-TW')
    expect(pickLocaleText('已复制左侧路径', 'Copied left path')).toBe('已複製左側路徑')
    setCurrentLocale('fr-FR')
    expect(pickLocaleText('已复制左侧路径', 'Copied left path')).toBe('Copied left path')
  })

  it('converts with phrases first, then characters', () => {
    expect(toTraditional('霁岚比对')).toBe('霽嵐比對')
    expect(toTraditional('退出登录')).toBe('登出')
    expect(toTraditional('正则表达式与正则')).toBe('正規表示式與正規')
    expect(toTraditional('右键菜单')).toBe('右鍵選單')
    expect(toTraditional('内存默认文件对比')).toBe('記憶體預設檔案比對')
    expect(toTraditional('')).toBe('')
  })

  // The command line's chooser is tested over the same cases (app/tests/cli_locale_test.cpp).
  const cases = errorTextCases.cases as Array<[string, Partial<Record<LocaleCode, string>>]>
  it.each(cases)('shows %s per locale', (text, expected) => {
    for (const [code, want] of Object.entries(expected)) {
      setCurrentLocale(code as LocaleCode)
      expect(displayErrorText(text)).toBe(want)
    }
  })

  it('turns any value into text', () => {
    expect(displayErrorText(null)).toBe('')
    expect(displayErrorText(new Error('boom'))).toBe('Error: boom')
  })
})
