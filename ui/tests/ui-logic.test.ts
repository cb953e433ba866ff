import { afterEach, describe, expect, it } from 'vitest'
import { nextTick, ref } from 'vue'
import { mount } from '@vue/test-utils'
import { useVirtualList } from '../src/core/useVirtualList'
import { confirmDialog, currentDialog, promptDialog } from '../src/core/dialogs'
import AppDialogHost from '../src/components/AppDialogHost.vue'
import Icon from '../src/components/Icon.vue'
import { correctForApply, importPreferences, normalizePreferences } from '../src/core/prefsLogic'
import { paletteEntries } from '../src/core/paletteLogic'
import { filterSessions, parseSessionImport, relativeTime } from '../src/core/homeLogic'
import { closedRecord, reorderTabs, tabTitle } from '../src/core/tabs'
import { sessionMenuAt, sessionMenuPosition, tabMenuPosition } from '../src/core/menuPosition'
import type { EffectivePolicyDto, SavedSession } from '../src/core/types'

function listWith(heights: number[], clientHeight = 100, scrollTop = 0) {
  const el = { scrollTop, clientHeight, clientWidth: 300, scrollTo(o: { top: number }) { this.scrollTop = o.top }, querySelectorAll: () => [] }
  const vl = useVirtualList({ scroller: ref(el as unknown as HTMLElement), count: () => heights.length, estimate: (i) => heights[i], measure: () => false, overscan: 1 })
  vl.rebuild()
  return { vl, el }
}

describe('virtual list arithmetic', () => {
  it('finds rows by offset with exact row tops', () => {
    const { vl } = listWith([10, 20, 30, 40])
    expect(vl.totalHeight.value).toBe(100)
    expect([vl.offsetOf(0), vl.offsetOf(2), vl.offsetOf(9)]).toEqual([0, 30, 100])
    expect([vl.indexAt(-5), vl.indexAt(10), vl.indexAt(29.9), vl.indexAt(30), vl.indexAt(500)]).toEqual([0, 1, 1, 2, 3])
    expect(vl.heightOf(7)).toBe(0)
  })

  it('renders the visible window plus overscan', () => {
    const { vl } = listWith(Array(100).fill(10), 50, 200)
    expect(vl.range.value).toEqual({ start: 19, end: 27 })
    expect(vl.paddingTop.value).toBe(190)
  })

  it('keeps scroll targets inside the content', () => {
    const { vl, el } = listWith(Array(100).fill(10), 100)
    vl.scrollToIndex(99, 'start', false)
    expect(el.scrollTop).toBe(900)
    vl.scrollToIndex(0, 'center', false)
    expect(el.scrollTop).toBe(0)
    vl.scrollToIndex(50, 'nearest', false)
    expect(el.scrollTop).toBe(410)
    vl.scrollToIndex(45, 'nearest', false)
    expect(el.scrollTop).toBe(410)
  })
})

// Mounting compiles and renders components: seconds, not milliseconds, on a busy machine.
describe('dialog host', { timeout: 30_000 }, () => {
  afterEach(() => currentDialog.value?.settle(null))

  it('answers two confirmations one after the other', async () => {
    const a = confirmDialog('first')
    const b = confirmDialog('second')
    expect(currentDialog.value?.message).toBe('first')
    currentDialog.value!.settle(true)
    expect(await a).toBe(true)
    expect(currentDialog.value?.message).toBe('second')
    currentDialog.value!.settle(false)
    expect(await b).toBe(false)
  })

  it('handles Enter, Ctrl+Enter and Escape', async () => {
    const w = mount(AppDialogHost, { attachTo: document.body })
    const multi = promptDialog('notes', 'x', { multiline: true })
    await nextTick(); await nextTick()
    const ta = w.find('textarea')
    await ta.setValue('line')
    await ta.trigger('keydown', { key: 'Enter' })
    expect(currentDialog.value).not.toBeNull()
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true }))
    expect(await multi).toBe('line')
    const single = promptDialog('name', { defaultValue: 'abc' })
    await nextTick(); await nextTick()
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    expect(await single).toBeNull()
    const pwd = promptDialog('password', { masked: true })
    await nextTick(); await nextTick()
    expect(w.find('input').attributes('type')).toBe('password')
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }))
    expect(await pwd).toBe('')
    w.unmount()
  })

  it('draws the fallback circle for an unknown icon', () => {
    expect(mount(Icon, { props: { name: 'nope' } }).find('circle').exists()).toBe(true)
    expect(mount(Icon, { props: { name: 'home', size: 20 } }).attributes('width')).toBe('20')
  })
})

describe('preferences', () => {
  const policy: EffectivePolicyDto = { active: true, sourcePath: null, organizationName: null, maxTextFileMb: null, lockedFields: ['checkUpdates'] }

  it('rounds and clamps numbers on Apply so the native side gets integers', () => {
    const p = normalizePreferences({})
    expect(correctForApply({ ...p, fontSize: 13.5 }).fontSize).toBe(14)
    expect(correctForApply({ ...p, fontSize: 40 }).fontSize).toBe(24)
    expect(correctForApply({ ...p, fontSize: 0 }).fontSize).toBe(13)
    expect(correctForApply({ ...p, maxTextFileMb: 1000 }).maxTextFileMb).toBe(512)
    expect(correctForApply({ ...p, timestampToleranceSecs: 2.4 }).timestampToleranceSecs).toBe(2)
    expect(correctForApply({ ...p, editorFontFamily: '  Mono  ' }).editorFontFamily).toBe('Mono')
  })

  it('imports only valid, unlocked fields', () => {
    const working = normalizePreferences({ updateChannel: 'stable' })
    const text = JSON.stringify({ format: 'paravonix-preferences', version: 1, preferences: {
      tabSize: 3, checkUpdates: false, fontSize: 30.4, theme: 'neon', locale: 'fr-FR', updateChannel: 'beta',
      allowAnonymousTelemetry: true, viewDefaults: { a: {} }, desktopPrivacyAck: true, maxTextFileMb: 999, timestampToleranceSecs: 99,
    } })
    const out = importPreferences(text, working, policy)!
    expect(out.tabSize).toBe(4)
    expect(out.checkUpdates).toBe(true)
    expect(out.fontSize).toBe(24)
    expect(out.theme).toBe('light')
    expect(out.locale).toBe('fr-FR')
    expect([out.updateChannel, out.allowAnonymousTelemetry, out.viewDefaults, out.desktopPrivacyAck]).toEqual(['stable', false, {}, false])
    expect(out.maxTextFileMb).toBe(256)
    expect(out.timestampToleranceSecs).toBe(60)
    expect(importPreferences('[1]', working, null)).toBeNull()
    expect(importPreferences('nope', working, null)).toBeNull()
  })
})

const session = (i: number, extra: Partial<SavedSession> = {}): SavedSession => ({
  id: `s${i}`, name: `S${i}`, kind: 'textCompare', folder: '', leftPath: `/l${i}`, rightPath: `/r${i}`, basePath: null,
  pinned: false, notes: '', updatedAt: '', ...extra,
})

describe('palette, home lists and import', { timeout: 30_000 }, () => {
  it('lists 6 sessions on an empty query and matches every word', () => {
    const sessions = Array.from({ length: 10 }, (_, i) => session(i))
    sessions[3] = session(3, { name: 'Nightly build', folder: 'Ops' })
    const host = { harmony: false, appStore: false }
    expect(paletteEntries(host, sessions, [], '').filter((e) => e.type === 'saved')).toHaveLength(6)
    expect(paletteEntries(host, sessions, [], 'nightly ops').map((e) => e.key)).toEqual(['saved:s3'])
    expect(paletteEntries(host, sessions, [], 'nightly dev')).toHaveLength(0)
    expect(paletteEntries({ harmony: true, appStore: true }, [], [], '').some((e) => e.key === 'new:gitCompare' || e.key === 'action:checkUpdates')).toBe(false)
  })

  it('puts pinned sessions first and keeps store order otherwise', () => {
    const list = [session(1), session(2, { pinned: true }), session(3), session(4, { pinned: true, folder: 'grp' })]
    expect(filterSessions(list, '', false).map((s) => s.id)).toEqual(['s2', 's4', 's1', 's3'])
    expect(filterSessions(list, 'GRP', false).map((s) => s.id)).toEqual(['s4'])
  })

  it('tells relative times', () => {
    const now = Date.UTC(2026, 0, 31, 12)
    expect(relativeTime(new Date(now - 45e3).toISOString(), now)).toBe('just now')
    expect(relativeTime(new Date(now - 7200e3).toISOString(), now)).toBe('2h ago')
    const old = new Date(now - 31 * 86400e3)
    expect(relativeTime(old.toISOString(), now)).toBe(`${old.getMonth() + 1}/${old.getDate()}`)
    expect(relativeTime('garbage', now)).toBe('')
  })

  it('cleans imported sessions and looks at 500 entries at most', () => {
    const good = { kind: 'folderCompare', name: ' A\u0007 ', notes: 'x\ty\nz\u0001', pinned: 'yes', leftPath: 'l', rightPath: 'r', basePath: '' }
    const list = [good, { kind: 'nope', name: 'b' }, { kind: 'textCompare', name: '  ' }, [1], ...Array(497).fill({ kind: 'hexCompare', name: 'h' }), { kind: 'hexCompare', name: 'late' }]
    const out = parseSessionImport(JSON.stringify(list))
    expect(out).toHaveLength(497)
    expect(out[0]).toMatchObject({ name: 'A', notes: 'x\ty\nz', pinned: false, folder: 'Default', basePath: null, id: '', updatedAt: '' })
    expect(out.some((s) => s.name === 'late')).toBe(false)
    expect(parseSessionImport(JSON.stringify({ sessions: [good] }))).toHaveLength(1)
  })
})

describe('tabs and menus', { timeout: 30_000 }, () => {
  it('titles tabs from the last path segments', () => {
    expect(tabTitle('textCompare', '/a/x.txt', 'C:\\b\\y.txt')).toBe('x.txt ⇄ y.txt')
    expect(tabTitle('textCompare', '', '', 'Clipboard', '')).toBe('Clipboard ⇄ …')
    expect(tabTitle('hexCompare', '', '/y.bin')).toBe('… ⇄ y.bin')
    expect(tabTitle('gitCompare', '/src/repo/', 'main...dev')).toBe('repo (main...dev)')
    expect(tabTitle('gitCompare', '/src/repo', '')).toBe('Git: repo')
    expect(tabTitle('tableCompare', '', '')).toBe('Table Compare')
  })

  it('keeps closed initial texts only without a path and up to 256 Ki', () => {
    const rec = closedRecord({ id: 't', title: '', kind: 'textCompare', leftPath: '', rightPath: '/r', refreshNonce: 3, refreshPaths: ['x'],
      initialLeftText: 'a'.repeat(262_144), initialRightText: 'b', dirty: true })
    expect(rec.initialLeftText).toHaveLength(262_144)
    expect(rec.initialRightText).toBeUndefined()
    expect([rec.dirty, rec.refreshNonce, rec.refreshPaths]).toEqual([false, 0, []])
    expect(closedRecord({ ...rec, initialLeftText: 'a'.repeat(262_145) }).initialLeftText).toBeUndefined()
  })

  it('moves tabs but never the home tab', () => {
    expect(reorderTabs(['h', 'a', 'b', 'c'], 1, 3)).toEqual(['h', 'b', 'c', 'a'])
    expect(reorderTabs(['h', 'a', 'b', 'c'], 3, 1)).toEqual(['h', 'c', 'a', 'b'])
    expect(reorderTabs(['h', 'a'], 1, 0)).toBeNull()
  })

  it('keeps menus inside the window', () => {
    expect(sessionMenuPosition(990, 690, 1000, 700)).toEqual({ x: 770, y: 460 })
    expect(sessionMenuPosition(5000, 5000)).toEqual({ x: 970, y: 560 })
    expect(tabMenuPosition(2, 2, 1000, 700)).toEqual({ x: 6, y: 6 })
  })

  it('leaves the browser menu over fields, selections and views without paths', () => {
    const field = document.createElement('div')
    field.innerHTML = '<label><input></label><p>text</p>'
    document.body.append(field)
    const click = (target: Element) => {
      const e = new MouseEvent('contextmenu', { clientX: 40, clientY: 50, cancelable: true })
      Object.defineProperty(e, 'target', { value: target })
      return e
    }
    const input = field.querySelector('input')!, p = field.querySelector('p')!
    for (const [target, hasPaths] of [[input, true], [p, false]] as const) {
      const e = click(target)
      expect(sessionMenuAt(e, hasPaths)).toBeNull()
      expect(e.defaultPrevented).toBe(false)
    }
    const e = click(p)
    expect(sessionMenuAt(e, true)).toEqual({ x: 40, y: 50 })
    expect(e.defaultPrevented).toBe(true)
    field.remove()
  })
})
