import { computed, reactive } from 'vue'
import * as api from '../core/api'
import { bytesToBase64 } from '../core/bytes'
import { isDesktopHost } from '../core/host'
import { confirmDialog } from '../core/dialogs'
import { baseName } from '../core/highlight'
import { dropFitsTab, isBlankTab, isPatchFile, tabTitle } from '../core/tabs'
import { pickLocaleText, translate as t } from '../i18n'
import type { AppState } from './appState'
import type { TabsApi } from './useTabs'
import { errText, type Notify } from './useToasts'

// Files dropped on the window (browser drops, the shell's native drops, HarmonyOS opens) become tabs or sides.
export function useDropRouting(state: AppState, notify: Notify, tabsApi: TabsApi, draggingTab: { value: string | null }) {
  const { harmony } = state
  const { tabs, activeId, activeTab, openTab, setTabPaths } = tabsApi
  const drag = reactive({ visible: false, side: null as 'left' | 'right' | null, paths: [] as string[], count: 0 })
  let dragDepth = 0
  let lastDropSig = ''
  let lastDropTime = 0

  const dropMode = computed(() => (drag.count >= 3 ? 'merge' : drag.count === 2 ? 'dual' : 'split'))
  const overlayTabLabel = computed(() => (activeTab.value.kind === 'home' ? t('tabHomeDropLabel') : t(activeTab.value.kind)))
  const sideName = (path: string, label?: string) => baseName(path) || label || ''
  function resetDrag() {
    drag.visible = false
    drag.side = null
    drag.paths = []
    drag.count = 0
    dragDepth = 0
  }
  function dropRepeated(sig: string): boolean {
    const now = Date.now()
    if (sig === lastDropSig && now - lastDropTime < 450) return true
    lastDropSig = sig
    lastDropTime = now
    return false
  }
  const sideWords = (side: 'left' | 'right') => side === 'left'
    ? { zh: '左侧', en: 'Left', ozh: '右侧', oen: 'Right' }
    : { zh: '右侧', en: 'Right', ozh: '左侧', oen: 'Left' }

  async function routeDroppedPaths(input: string[], side: 'left' | 'right' = 'left') {
    const paths = input.map((p) => p.trim()).filter(Boolean)
    if (!paths.length) return
    if (dropRepeated(`${side}::${paths.join('|')}`)) return
    const T = activeTab.value
    const nm = (p: string) => baseName(p) || p
    try {
      if (paths.length >= 3) {
        const [L, B, R] = paths
        const kind = (await api.detectSessionKind(L, R, B)) === 'folderMerge' ? 'folderMerge' : 'textMerge'
        const label = t(kind)
        const existing = tabs.value.find((x) => x.kind === kind && x.leftPath === L && x.basePath === B && x.rightPath === R)
        if (existing) {
          activeId.value = existing.id
          notify(pickLocaleText(`已切换到已有「${label}」标签: ${nm(L)} / ${nm(B)} / ${nm(R)}`, `Switched to existing ${label}: ${nm(L)} / ${nm(B)} / ${nm(R)}`), 'info')
          return
        }
        if (T.kind === kind && isBlankTab(T)) setTabPaths(T, L, R, B)
        else openTab(kind, L, R, undefined, B)
        notify(pickLocaleText(`已开启「${label}」: 左 ${nm(L)} / 基准 ${nm(B)} / 右 ${nm(R)}`, `Opened ${label}: ${nm(L)} / ${nm(B)} / ${nm(R)}`), 'success')
        return
      }
      if (paths.length === 2) {
        let [L, R] = paths
        const patches = paths.filter(isPatchFile).length
        let kind: string
        if (patches === 1) {
          kind = 'patchApply'
          if (isPatchFile(L)) [L, R] = [R, L]
        } else kind = await api.detectSessionKind(L, R)
        const label = t(kind)
        const existing = tabs.value.find((x) => x.kind === kind && x.leftPath === L && x.rightPath === R)
        if (existing) {
          activeId.value = existing.id
          notify(pickLocaleText(`已切换到已有对比标签: ${nm(L)} ⇄ ${nm(R)}`, `Switched to existing compare tab: ${nm(L)} ⇄ ${nm(R)}`), 'info')
          return
        }
        if (T.kind === kind && isBlankTab(T)) {
          Object.assign(T, { initialLeftText: undefined, initialBaseText: undefined, initialRightText: undefined, initialLeftLabel: undefined, initialRightLabel: undefined })
          setTabPaths(T, L, R)
        } else openTab(kind, L, R)
        notify(pickLocaleText(`已自动识别「${label}」并开始对比: ${nm(L)} ⇄ ${nm(R)}`, `Auto-detected "${label}" and comparing ${nm(L)} ⇄ ${nm(R)}`), 'success')
        return
      }
      const P = paths[0]
      const kind = isPatchFile(P) ? 'patchApply' : await api.detectSessionKind(P, P)
      const w = sideWords(side)
      const name = nm(P)
      if (T.kind === 'gitCompare' && kind === 'folderCompare') {
        try {
          const info = await api.inspectGitRepo(P)
          setTabPaths(T, info.repoRoot, T.rightPath)
          notify(pickLocaleText(`已切换 Git 仓库: ${nm(info.repoRoot)} (${info.currentBranch})`, `Switched Git repo: ${nm(info.repoRoot)} (${info.currentBranch})`), 'success')
          return
        } catch { /* not a repository: route as usual */ }
      }
      const openNew = () => {
        if (kind === 'patchApply') openTab(kind, '', P)
        else openTab(kind, side === 'left' ? P : '', side === 'right' ? P : '')
      }
      if (dropFitsTab(T.kind, kind)) {
        if (T.dirty) {
          const ok = await confirmDialog(
            pickLocaleText(`当前标签页「${T.title}」包含未保存修改。改为在新标签页中打开拖入项？`, `Current tab "${T.title}" has unsaved edits. Open dropped item in a new tab instead?`),
            { title: t('tabDropUnsavedTitle'), confirmText: t('tabOpenInNewTab'), cancelText: t('tabCancelDrop') })
          if (ok) openNew()
          return
        }
        if (side === 'left') {
          T.initialLeftText = undefined
          T.initialLeftLabel = undefined
          setTabPaths(T, P, T.rightPath)
        } else {
          T.initialRightText = undefined
          T.initialRightLabel = undefined
          setTabPaths(T, T.leftPath, P)
        }
        if (T.leftPath && T.rightPath) notify(pickLocaleText(`已放入${w.zh}「${name}」并立即开始对比`, `Placed "${name}" on ${w.en} — comparing now`), 'success')
        else notify(pickLocaleText(`已放入${w.zh}「${name}」，请再拖入${w.ozh}项目开始对比`, `Placed "${name}" on ${w.en} — drop another item on the ${w.oen} to compare`), 'info')
        return
      }
      openNew()
      notify(pickLocaleText(`已自动识别「${t(kind)}」并放入${w.zh}「${name}」，再拖入${w.ozh}即可对比`, `Opened "${t(kind)}" with "${name}" on ${w.en}`), 'info')
    } catch (e) { notify(errText(e), 'error') }
  }

  const BIN_EXTS = /\.(xlsx|xls|xlsm|xlsb|ods|zip|jar|war|ear|apk|aar|nupkg|vsix|whl|tar|gz|tgz|7z|rar|exe|dll|so|dylib|bin|wasm|class|pyc|o|obj|a|lib|mp3|mp4|mov|avi|mkv|wav|flac|ttf|otf|woff|woff2)$/i
  const DROP_LIMIT = 33_554_432
  const PICTURE_EXTS = /\.(png|jpe?g|gif|webp|bmp|ico|svg|avif)$/i
  const isPicture = (f: File) => String(f.type ?? '').startsWith('image/') || PICTURE_EXTS.test(f.name)
  async function readDroppedText(f: File): Promise<string | null> {
    if (f.size > DROP_LIMIT) throw new Error(`File "${f.name}" exceeds the 32 MB browser drop limit`)
    const eng = await api.loadInPageEngine()
    if (eng.isDocumentPath(f.name)) {
      const got = await eng.extractDocumentText(f.name, new Uint8Array(await f.arrayBuffer()))
      return got ? got.text : null
    }
    if (BIN_EXTS.test(f.name)) return null
    const head = new Uint8Array(await f.slice(0, 8192).arrayBuffer())
    const bom = head.length >= 2 && ((head[0] === 0xff && head[1] === 0xfe) || (head[0] === 0xfe && head[1] === 0xff))
    if (!bom && head.includes(0)) return null
    try {
      if (bom) return new TextDecoder(head[0] === 0xff ? 'utf-16le' : 'utf-16be').decode(await f.arrayBuffer())
      return await f.text()
    } catch (e) {
      throw e instanceof Error ? e : new Error(`Failed to read ${f.name}`)
    }
  }
  async function readDroppedPicture(f: File): Promise<string> {
    if (f.size > DROP_LIMIT) throw new Error(`File "${f.name}" exceeds the 32 MB browser drop limit`)
    const ext = /\.([a-z0-9]+)$/i.exec(f.name)?.[1]?.toLowerCase() ?? ''
    const byName: Record<string, string> = { jpg: 'jpeg', svg: 'svg+xml', ico: 'x-icon' }
    const type = String(f.type ?? '').startsWith('image/') ? f.type : `image/${byName[ext] ?? (ext || 'png')}`
    const bytes = new Uint8Array(await f.arrayBuffer())
    return `data:${type};base64,${bytesToBase64(bytes)}`
  }

  async function routeDroppedFiles(files: File[], side: 'left' | 'right') {
    if (!files.length) return
    const withPaths = files.map((f) => String((f as File & { path?: string }).path ?? ''))
    if (withPaths.every(Boolean)) {
      await routeDroppedPaths(withPaths, side)
      return
    }
    if (dropRepeated(`web::${side}::${files.map((f) => `${f.name}:${f.size}:${f.lastModified}`).join('|')}`)) return
    const T = activeTab.value
    const w = sideWords(side)
    try {
      const isPatch = (f: File) => isPatchFile(f.name)
      if (files.length >= 2 && isPicture(files[0]) && isPicture(files[1])) {
        const [a, b] = await Promise.all([readDroppedPicture(files[0]), readDroppedPicture(files[1])])
        const title = `${files[0].name} ⇄ ${files[1].name}`
        const labels = { initialLeftLabel: files[0].name, initialRightLabel: files[1].name }
        if (T.kind === 'pictureCompare' && isBlankTab(T)) {
          Object.assign(T, labels)
          setTabPaths(T, a, b)
        } else openTab('pictureCompare', a, b, title, undefined, undefined, labels)
        notify(pickLocaleText(`已载入图片 ${title} 并立即对比`, `Loaded images ${title} for comparison`), 'success')
        return
      }
      if (files.length === 2 && files.filter(isPatch).length === 1) {
        const [target, patch] = isPatch(files[0]) ? [files[1], files[0]] : [files[0], files[1]]
        const [a, b] = await Promise.all([readDroppedText(target), readDroppedText(patch)])
        if (a === null || b === null) { notify(t('browserDropBinaryHint'), 'info'); return }
        openTab('patchApply', '', '', `${target.name} + ${patch.name}`, undefined, undefined, { initialLeftText: a, initialRightText: b })
        notify(pickLocaleText(`已载入目标「${target.name}」与补丁「${patch.name}」`, `Loaded target "${target.name}" + patch "${patch.name}"`), 'success')
        return
      }
      if (files.length >= 3 && !files.slice(0, 3).some(isPicture)) {
        const texts = await Promise.all(files.slice(0, 3).map(readDroppedText))
        if (texts.some((x) => x === null)) { notify(t('browserDropBinaryHint'), 'info'); return }
        const title = files.slice(0, 3).map((f) => f.name).join(' / ')
        openTab('textMerge', '', '', title, undefined, undefined, { initialLeftText: texts[0]!, initialBaseText: texts[1]!, initialRightText: texts[2]! })
        notify(t('tabOpenedMerge', { title }), 'success')
        return
      }
      if (files.length >= 2) {
        const texts = await Promise.all(files.slice(0, 2).map(readDroppedText))
        if (texts.some((x) => x === null)) { notify(t('browserDropBinaryHint'), 'info'); return }
        const title = `${files[0].name} ⇄ ${files[1].name}`
        const init = { initialLeftText: texts[0]!, initialRightText: texts[1]!, initialLeftLabel: files[0].name, initialRightLabel: files[1].name }
        if (T.kind === 'textCompare' && isBlankTab(T)) Object.assign(T, { leftPath: '', rightPath: '', title, ...init })
        else openTab('textCompare', '', '', title, undefined, undefined, init)
        notify(pickLocaleText(`已载入 ${title} 并立即对比`, `Loaded ${title} for comparison`), 'success')
        return
      }
      const f = files[0]
      if (isPicture(f)) {
        const url = await readDroppedPicture(f)
        if (T.kind === 'pictureCompare') {
          if (side === 'left') {
            T.initialLeftLabel = f.name
            setTabPaths(T, url, T.rightPath)
          } else {
            T.initialRightLabel = f.name
            setTabPaths(T, T.leftPath, url)
          }
        } else openTab('pictureCompare', side === 'left' ? url : '', side === 'right' ? url : '', side === 'left' ? `${f.name} ⇄ …` : `… ⇄ ${f.name}`,
          undefined, undefined, side === 'left' ? { initialLeftLabel: f.name } : { initialRightLabel: f.name })
        notify(pickLocaleText(`已载入图片「${f.name}」到${w.zh}`, `Loaded image "${f.name}" on ${w.en}`), 'info')
        return
      }
      const text = await readDroppedText(f)
      if (text === null) { notify(t('browserDropBinaryHint'), 'info'); return }
      if (isPatch(f)) {
        if (T.kind === 'patchApply' && !T.dirty) Object.assign(T, { rightPath: '', initialRightText: text })
        else openTab('patchApply', '', '', f.name, undefined, undefined, { initialRightText: text })
        notify(pickLocaleText(`已载入补丁「${f.name}」到应用补丁视图`, `Loaded patch "${f.name}" into Apply Patch`), 'info')
        return
      }
      const openNew = () => openTab('textCompare', '', '', side === 'left' ? `${f.name} ⇄ …` : `… ⇄ ${f.name}`, undefined, undefined,
        side === 'left' ? { initialLeftText: text, initialLeftLabel: f.name } : { initialRightText: text, initialRightLabel: f.name })
      if (T.kind === 'textCompare') {
        if (T.dirty) {
          const ok = await confirmDialog(
            pickLocaleText(`当前标签页「${T.title}」包含未保存修改。改为在新标签页中打开「${f.name}」？`, `Current tab "${T.title}" has unsaved edits. Open dropped file "${f.name}" in a new tab instead?`),
            { title: t('tabDropUnsavedTitle'), confirmText: t('tabOpenInNewTab'), cancelText: t('tabCancelDrop') })
          if (ok) openNew()
          return
        }
        if (side === 'left') Object.assign(T, { leftPath: '', initialLeftLabel: f.name, initialLeftText: text })
        else Object.assign(T, { rightPath: '', initialRightLabel: f.name, initialRightText: text })
        T.title = tabTitle(T.kind, T.leftPath, T.rightPath, T.initialLeftLabel ?? '', T.initialRightLabel ?? '')
        const both = (T.leftPath || T.initialLeftText !== undefined) && (T.rightPath || T.initialRightText !== undefined)
        if (both) notify(pickLocaleText(`已放入${w.zh}「${f.name}」并立即对比`, `Loaded "${f.name}" into ${w.en} — comparing now`), 'success')
        else notify(pickLocaleText(`已放入${w.zh}「${f.name}」，请再拖入${w.ozh}文件`, `Loaded "${f.name}" into ${w.en} — drop another file on the ${w.oen}`), 'info')
        return
      }
      openNew()
      notify(pickLocaleText(`已打开文本比较并将「${f.name}」放入${w.zh}`, `Opened Text Compare with "${f.name}" on ${w.en}`), 'info')
    } catch (e) { notify(errText(e), 'error') }
  }

  // ---- HarmonyOS pending opens ----
  const ARCHIVE_LIKE = /\.(zip|jar|war|ear|hap|app|nupkg|vsix|whl)$/i
  let pendingRunning = false
  let pendingAgain = false
  async function readPendingOpens() {
    if (!harmony) return
    if (pendingRunning) {
      pendingAgain = true
      return
    }
    pendingRunning = true
    try {
      do {
        pendingAgain = false
        for (let i = 0; i < 8; i++) {
          const p = api.takePendingOpen()
          if (!p) break
          await routePendingOpen(p)
        }
      } while (pendingAgain)
    } finally {
      pendingRunning = false
    }
  }

  async function routePendingOpen(payload: api.PendingOpen) {
    const items = payload.items
    const nm = (p: string) => baseName(p) || p
    try {
      if (items.length >= 3) {
        const [a, b, c] = items
        if (a.isDir && b.isDir && c.isDir) {
          openTab('folderMerge', a.path, c.path, undefined, b.path)
          notify(pickLocaleText(`已开启「三方文件夹合并」: ${nm(a.path)} / ${nm(b.path)} / ${nm(c.path)}`, `Opened 3-Way Folder Merge: ${nm(a.path)} / ${nm(b.path)} / ${nm(c.path)}`), 'success')
        } else await routeDroppedPaths([a.path, b.path, c.path], 'left')
        return
      }
      if (items.length === 2) {
        const [a, b] = items
        const folderLike = (x: { path: string; isDir: boolean }) => x.isDir || ARCHIVE_LIKE.test(x.path)
        if (folderLike(a) && folderLike(b)) {
          const existing = tabs.value.find((x) => x.kind === 'folderCompare' && x.leftPath === a.path && x.rightPath === b.path)
          if (existing) activeId.value = existing.id
          else openTab('folderCompare', a.path, b.path)
          notify(pickLocaleText(`已直接开启文件夹对比: ${nm(a.path)} ⇄ ${nm(b.path)}`, `Comparing: ${nm(a.path)} ⇄ ${nm(b.path)}`), 'success')
        } else await routeDroppedPaths([a.path, b.path], 'left')
        return
      }
      const S = items[0]
      const kind = S.isDir ? 'folderCompare' : isPatchFile(S.path) ? 'patchApply' : await api.detectSessionKind(S.path, S.path)
      const T = activeTab.value
      const takes = T.kind !== 'home' && !T.dirty && dropFitsTab(T.kind, kind)
      const name = nm(S.path)
      const openNew = () => (kind === 'patchApply' ? openTab(kind, '', S.path) : openTab(kind, S.path, ''))
      if (payload.menuHandler === 'setAsLeftCompare') {
        if (takes && !T.rightPath) setTabPaths(T, S.path, '')
        else openTab(kind, S.path, '')
        notify(pickLocaleText(`已将「${name}」设为左侧对比项，再右键选择另一项即可立即对比`, `Set "${name}" as Left side — select or right-click a second item to compare`), 'info')
        return
      }
      if (takes && T.leftPath && T.leftPath !== S.path && !T.rightPath) {
        const left = T.leftPath
        setTabPaths(T, left, S.path)
        notify(pickLocaleText(`已放入右侧「${name}」并立即开始对比`, `Placed "${name}" on Right — comparing now`), 'success', {
          label: t('tabOpenInNewTabAction'),
          onClick: () => {
            const live = tabs.value.find((x) => x.id === T.id)
            if (live && live.leftPath === left && live.rightPath === S.path && !live.dirty) setTabPaths(live, left, '')
            openNew()
          },
        })
        return
      }
      openNew()
      notify(pickLocaleText(`已将「${name}」设为左侧对比项，再右键选择另一项即可立即对比`, `Loaded "${name}" on Left — select or right-click a second item to compare`), 'info')
    } catch (e) { notify(errText(e), 'error') }
  }

  function isFileDrag(e: DragEvent): boolean {
    if (draggingTab.value) return false
    const dt = e.dataTransfer
    return !!dt && (Array.from(dt.types ?? []).includes('Files') || (dt.files?.length ?? 0) > 0)
  }
  const pointerSide = (e: DragEvent): 'left' | 'right' => (e.clientX < window.innerWidth / 2 ? 'left' : 'right')
  function onDragEnter(e: DragEvent) {
    if (!isFileDrag(e)) return
    e.preventDefault()
    if (isDesktopHost()) return
    dragDepth++
    drag.count = e.dataTransfer?.items?.length || e.dataTransfer?.files?.length || 1
    drag.paths = []
    drag.side = pointerSide(e)
    drag.visible = true
  }
  function onDragOver(e: DragEvent) {
    if (!isFileDrag(e)) return
    e.preventDefault()
    if (isDesktopHost()) return
    if (e.dataTransfer) e.dataTransfer.dropEffect = 'copy'
    drag.count = e.dataTransfer?.items?.length || e.dataTransfer?.files?.length || drag.count || 1
    drag.side = pointerSide(e)
    drag.visible = true
  }
  function onDragLeave(e: DragEvent) {
    if (!isFileDrag(e) || isDesktopHost()) return
    dragDepth = Math.max(0, dragDepth - 1)
    const out = e.clientX <= 0 || e.clientY <= 0 || e.clientX >= window.innerWidth || e.clientY >= window.innerHeight
    if (dragDepth === 0 || out) resetDrag()
  }
  function onDrop(e: DragEvent) {
    if (!isFileDrag(e)) return
    e.preventDefault()
    if (isDesktopHost()) return
    const side = pointerSide(e)
    const files = Array.from(e.dataTransfer?.files ?? [])
    resetDrag()
    routeDroppedFiles(files, side)
  }

  interface NativeDrop { type?: string; kind?: string; paths?: string[]; position?: { x: number; y: number } }
  function onNativeDrag(payload: unknown) {
    const p = (payload ?? {}) as NativeDrop
    const kind = p.type ?? p.kind
    const paths = (Array.isArray(p.paths) ? p.paths : []).filter((x) => typeof x === 'string' && x)
    const x = p.position?.x
    const side = typeof x === 'number' ? (x / (window.devicePixelRatio || 1) < Math.max(1, window.innerWidth) / 2 ? 'left' : 'right') : (drag.side ?? 'left')
    if (kind === 'enter') {
      drag.paths = paths
      drag.count = paths.length || 1
      drag.side = side
      drag.visible = true
    } else if (kind === 'over') {
      drag.side = side
      drag.visible = true
    } else if (kind === 'drop') {
      const use = paths.length ? paths : drag.paths
      resetDrag()
      routeDroppedPaths(use, side)
    } else resetDrag()
  }

  const windowListeners: Array<[string, EventListener]> = [
    ['dragenter', onDragEnter as EventListener], ['dragover', onDragOver as EventListener], ['dragleave', onDragLeave as EventListener],
    ['drop', onDrop as EventListener], ['dragend', resetDrag as EventListener], ['blur', resetDrag as EventListener],
    ['paravonix-harmony-open-file', (() => { void readPendingOpens() }) as EventListener],
  ]
  const startDrops = () => { for (const [n, fn] of windowListeners) window.addEventListener(n, fn) }
  const stopDrops = () => { for (const [n, fn] of windowListeners) window.removeEventListener(n, fn) }

  return { drag, dropMode, overlayTabLabel, sideName, onNativeDrag, readPendingOpens, startDrops, stopDrops }
}
