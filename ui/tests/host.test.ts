import { afterEach, describe, expect, it, vi } from 'vitest'
import * as api from '../src/core/api'
import { isCancelError, isDesktopHost, isHarmonyHost, newId } from '../src/core/host'

type W = Record<string, unknown>
afterEach(() => {
  delete (window as unknown as W).__PARAVONIX_INTERNALS__
  delete (window as unknown as W).__PARAVONIX_HARMONY__
  localStorage.clear()
})

describe('host detection', () => {
  it('tells the three hosts apart', () => {
    expect([isDesktopHost(), isHarmonyHost()]).toEqual([false, false])
    ;(window as unknown as W).__PARAVONIX_HARMONY__ = { consumePendingOpenFile: () => '' }
    expect(isHarmonyHost()).toBe(false)
    ;(window as unknown as W).__PARAVONIX_HARMONY__ = { getPlatform: () => 'h' }
    expect(isHarmonyHost()).toBe(true)
    ;(window as unknown as W).__PARAVONIX_INTERNALS__ = undefined
    expect(isDesktopHost()).toBe(true)
  })

  it('opens one native dialog at a time: a second call while one is up answers as cancelled', async () => {
    let answer: (v: unknown) => void = () => {}
    const invoke = vi.fn((_name: string) => new Promise((resolve) => { answer = resolve }))
    ;(window as unknown as W).__PARAVONIX_INTERNALS__ = { invoke, key: 'K' }
    for (const second of [() => api.pickFile('T'), () => api.pickFolder('F'), () => api.saveFileDialog('S', 'x.patch', 'Patch', ['patch'])]) {
      invoke.mockClear()
      const first = api.saveFileDialog('Export Patch', 'd.patch', 'Unified Patch', ['patch'])
      expect(await second()).toBeNull()
      expect(invoke).toHaveBeenCalledTimes(1)
      answer('/tmp/d.patch')
      expect(await first).toBe('/tmp/d.patch')
    }
    // Once it is answered, the next dialog opens.
    const again = api.pickFolder('F')
    answer(null)
    expect(await again).toBeNull()
    expect(invoke).toHaveBeenLastCalledWith('pick_folder_cmd', { title: 'F' }, 'K')
  })

  it('sends desktop commands with named arguments and the key, and passes errors through', async () => {
    const invoke = vi.fn(async (name: string) => {
      if (name === 'read_large_text_window_cmd') throw '错误 / Failure'
      return { ok: name }
    })
    ;(window as unknown as W).__PARAVONIX_INTERNALS__ = { invoke, key: 'K' }
    await api.pickFile('T')
    expect(invoke).toHaveBeenLastCalledWith('pick_file_cmd', { title: 'T', filterName: null, extensions: null }, 'K')
    await api.readLargeTextWindow('a', 'b', 0).catch((e) => expect(e).toBe('错误 / Failure'))
    expect(invoke).toHaveBeenLastCalledWith('read_large_text_window_cmd',
      { leftPath: 'a', rightPath: 'b', windowIndex: 0, linesPerWindow: 2000, leftEncoding: null, rightEncoding: null }, 'K')
    // Argument kinds of the native table: a byte list goes as a JSON array, ids as integers.
    const cases: Array<[() => Promise<unknown>, string, Record<string, unknown>]> = [
      [() => api.findHexPattern('f', new Uint8Array([0xde, 0xad]), 4), 'find_hex_pattern_cmd', { path: 'f', pattern: [0xde, 0xad], startOffset: 4 }],
      [() => api.markFeedbackRead(7), 'mark_feedback_read_cmd', { feedbackId: 7, all: false }],
    ]
    for (const [call, name, args] of cases) {
      await call()
      expect(invoke).toHaveBeenLastCalledWith(name, args, 'K')
      expect(JSON.parse(JSON.stringify((invoke.mock.lastCall as unknown[] | undefined)?.[1]))).toEqual(args)
    }
    invoke.mockClear()
    expect(await api.findHexPattern('f', new Uint8Array(0), 0)).toBeNull()
    expect(await api.findHexPattern('f', [], 0)).toBeNull()
    expect(invoke).not.toHaveBeenCalled()
  })
})

describe('plain browser host', () => {
  it('refuses desktop-only work with the fixed texts', async () => {
    await expect(api.readLargeTextWindow('a', 'b', 0)).rejects.toThrow('大文件流式分段对比需要桌面端运行环境 / Streaming large-file chunk compare requires Desktop')
    await expect(api.importExternalConfig('x')).rejects.toThrow('Beyond Compare / WinMerge import requires the Desktop client')
    await expect(api.registerShellIntegration('en-US')).rejects.toThrow('OS context menu integration requires the desktop client')
    expect(await api.findNextLargeTextDiffWindow('a', 'b', 0)).toBeNull()
    expect(await api.listPathCompletions('/tmp')).toEqual([])
  })

  it('names saved files without a dialog', async () => {
    expect(await api.saveFileDialog('t', ' r.html ', 'f', ['html'])).toBe('r.html')
    expect(await api.saveFileDialog('t', '', 'f', ['.csv'])).toBe('paravonix.csv')
    expect(await api.saveFileDialog('t', '', 'f', [])).toBe('paravonix.txt')
  })

  it('keeps the in-page store in local storage', async () => {
    const s = await api.recordRecent('textCompare', '/a', '/b')
    expect(s.recents).toHaveLength(1)
    await api.recordRecent('textCompare', '/a', '/b')
    const again = await api.loadSessionStore()
    expect(again.recents).toHaveLength(1)
    expect(again.preferences.locale).toBe('zh-CN')
    await expect(api.upsertFilterPreset({ name: '  ', includeMasks: [], excludeMasks: [], updatedAt: '' })).rejects.toThrow()
  })
})

describe('links, ids, cancellations', () => {
  it.each([
    ['https://' + 'a'.repeat(2041), 'Invalid URL'],
    ['https://a.b/\tx', 'Invalid URL'],
    ['http://a.b', 'Only https:// URLs are allowed'],
    ['https://', 'Invalid URL'],
    ['javascript:alert(1)', 'Only https:// URLs are allowed'],
  ])('refuses %s', (url, msg) => {
    expect(() => api.checkExternalUrl(url)).toThrow(msg)
  })
  it('normalises a good link', () => expect(api.checkExternalUrl(' https://Example.com/a b ')).toBe('https://example.com/a%20b'))

  it('makes version-4 ids and recognises cancellations', () => {
    expect(newId()).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/)
    expect(isCancelError({ code: 13900042 })).toBe(true)
    expect(isCancelError(new Error('User_Cancel by user'))).toBe(true)
    expect(isCancelError('操作已取消')).toBe(true)
    expect(isCancelError(new Error('cancellation policy'))).toBe(false)
  })
})

describe('HarmonyOS bridge helpers', () => {
  it('maps the host language and reads pending opens', () => {
    const bridge: Record<string, unknown> = {
      getPlatform: () => 'h', getSystemLanguage: () => 'EN-GB',
      consumePendingOpenPayloadJson: () => JSON.stringify({ items: [{ path: '  ' }, { path: 3 }], menuHandler: 'x' }),
      consumePendingOpenFile: () => ' /d/f.txt ',
      statFileJson: (p: string) => JSON.stringify({ size: p.length, isDir: false }),
    }
    ;(window as unknown as W).__PARAVONIX_HARMONY__ = bridge
    expect(api.hostLanguage()).toBe('en-US')
    bridge.getSystemLanguage = () => 'fr'
    expect(api.hostLanguage()).toBe('zh-CN')
    expect(api.takePendingOpen()).toEqual({ items: [{ path: '/d/f.txt', isDir: false }], menuHandler: '' })
    bridge.consumePendingOpenPayloadJson = () => JSON.stringify({ items: [{ path: ' /a ', isDir: 1 }], menuHandler: 'setAsLeftCompare' })
    expect(api.takePendingOpen()).toEqual({ items: [{ path: '/a', isDir: false }], menuHandler: 'setAsLeftCompare' })
    expect(api.hostFileSize('/abc')).toBe(4)
    expect(api.hostFileSize('demo://x')).toBeNull()
    expect(api.hostFileSize('/a.zip!/b')).toBeNull()
  })
})

describe('in-page checksums, folder report and remote rule', () => {
  it('computes CRC-32 as zlib does', async () => {
    const enc = new TextEncoder().encode('The quick brown fox jumps over the lazy dog')
    expect(api.crc32Hex(enc)).toBe('414FA339')
    const bytes = new Uint8Array(768).map((_, i) => i % 256)
    expect(api.crc32Hex(bytes)).toBe('B0C0DF2A') // python3 zlib.crc32(bytes(range(256))*3)
    expect(api.crc32Hex(new Uint8Array(0))).toBe('00000000')
    expect((await api.checksumsOf(enc)).size).toBe(43)
  })

  it('escapes names in the folder report and indents by depth', () => {
    const html = api.folderReportHtml('<T>', { entries: [
      { name: 'a<b>.txt', isDir: false, status: 'leftOrphan', left: { size: 3 }, right: null, depth: 0 },
      { name: "d'x", isDir: true, status: 'weird', left: { size: 0 }, right: { size: 0 }, depth: 2 },
    ] })
    expect(html).toContain('<title>&lt;T&gt;</title>')
    expect(html).toContain('📄 a&lt;b&gt;.txt')
    expect(html).toContain('padding-left:44px">📁 d&#39;x')
    expect(html).toContain('<td>Left Only</td>')
    expect(html).toContain('<td>weird</td>')
    expect(html).not.toContain('<b>')
  })

  it('hands a large report to the HarmonyOS save whole', async () => {
    let got = ''
    ;(window as unknown as W).__PARAVONIX_HARMONY__ = {
      getPlatform: () => 'h',
      saveFile: (_name: string, b64: string) => { got = b64; return ' /docs/r.html ' },
    }
    const text = '<td>é 漢</td>\n'.repeat(40_000)
    expect(await api.saveReport('r.html', text)).toBe('/docs/r.html')
    expect(new TextDecoder().decode(Uint8Array.from(atob(got), (c) => c.charCodeAt(0)))).toBe(text)
  })

  it('treats a HarmonyOS window as a browser for remote profiles', async () => {
    const invoke = vi.fn(async () => ['profile'])
    ;(window as unknown as W).__PARAVONIX_INTERNALS__ = { invoke }
    ;(window as unknown as W).__PARAVONIX_HARMONY__ = { getPlatform: () => 'h' }
    expect(await api.listRemoteProfiles()).toEqual([])
    await expect(api.saveRemoteProfile({})).rejects.toThrow('Remote compare is available on Desktop only')
    await api.getAppInfo()
    expect(invoke).toHaveBeenCalledWith('get_app_info_cmd', {}, undefined)
  })
})
