// The built interface with no native side: the in-page engine chunk itself on the demo paths, every home demo
// through its view, and a fake HarmonyOS bridge.
import assert from 'node:assert/strict'
import { readdirSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { cases } from './cases.mjs'

const assets = join(dirname(fileURLToPath(import.meta.url)), '..', 'dist', 'assets')
// The engine as the command layer loads it: the lazy chunk of the build, sharing the page's other modules.
function engineChunk(base) {
  const name = readdirSync(assets).find((n) => /^webEngine-[\w-]+\.js$/.test(n))
  assert.ok(name, 'the build has a webEngine chunk')
  return new URL(`assets/${name}`, base).href
}
const loadEngine = (page, base) => page.evaluate(async (url) => { window.__eng = await import(url) }, engineChunk(base))

function englishStore() {
  localStorage.setItem('paravonix_store_v1', JSON.stringify({ sessions: [], recents: [], folderFilterPresets: [], preferences: { locale: 'en-US' } }))
}

// Runs in the page: every operation of the engine on the demo paths; returns what failed and a few answers.
async function everyOperation() {
  const e = window.__eng
  const failed = []
  const seen = new Set()
  const run = async (name, ...args) => {
    seen.add(name)
    try {
      return await e[name](...args)
    } catch (err) {
      failed.push(`${name}: ${err?.message ?? err}`)
      return null
    }
  }
  const d = await run('getWebDemoPaths')
  await run('detectSessionKindWeb', d.folderLeft, d.folderRight, null)
  const [tl, tr] = [await run('readTextFileWeb', d.textLeft), await run('readTextFileWeb', d.textRight, 'auto')]
  const bytes = await run('readRawBytesWeb', d.textLeft)
  await run('decodeTextWithEncoding', bytes, null)
  await run('isProbablyBinary', bytes)
  await run('detectLanguage', d.textLeft)
  const diff = await run('diffTextsWeb', tl.content, tr.content, { detectMoved: true })
  await run('detectMovedBlocks', diff, { detectMoved: true })
  await run('diffSequences', ['a', 'b'], ['b'], 'patience')
  await run('exportTextHtmlWeb', 'title', 'left', 'right', diff)
  const patch = await run('exportUnifiedPatchWeb', 'a/service.ts', 'b/service.ts', tl.content, tr.content, 3)
  const demoPatch = await run('readTextFileWeb', 'demo://patch/service.patch')
  const parsed = await run('parseUnifiedPatchWeb', demoPatch.content)
  const applied = await run('applyUnifiedPatchWeb', tl.content, patch, 0, { fuzz: 2, maxOffset: null, ignoreWhitespace: false, reverse: false })
  const [ml, mb, mr] = [await run('readTextFileWeb', d.mergeLeft), await run('readTextFileWeb', d.mergeBase), await run('readTextFileWeb', d.mergeRight)]
  const merged = await run('mergeThreeWayWeb', ml.content, mb.content, mr.content)
  await run('saveTextFileWeb', d.mergeOutput, merged.mergedText, 'UTF-8', 'LF', false)
  await run('formatStructuredTextWeb', mb.content, 'json-sort', false)
  const folders = await run('compareFoldersWeb', d.folderLeft, d.folderRight, { detectRenames: true }, { onProgress: () => {}, onScanProgress: () => {} })
  await run('exportFolderDiffCsvWeb', folders)
  await run('findDuplicateFilesWeb', 'demo://')
  const plan = await run('planFolderSyncWeb', d.folderLeft, 'demo://sync-target', 'mirrorLeftToRight', {})
  const synced = await run('executeFolderSyncWeb', d.folderLeft, 'demo://sync-target', plan.items)
  const three = await run('compareFoldersThreeWayWeb', d.folderLeft, 'demo://release-v1.0-hotfix', d.folderRight, {})
  await run('executeFolderMergeWeb', three, 'demo://merged')
  const table = await run('compareTableFilesWeb', d.tableLeft, d.tableRight, { keyColumns: [0] })
  await run('compareTableTextsWeb', 'a,b\n1,2\n', 'a,b\n1,3\n', false, {})
  await run('exportTableDiffHtmlWeb', table, 'l', 'r', true)
  await run('copyPathWeb', d.tableLeft, 'demo://copy/t.csv')
  const edits = await run('saveTableCellEditsWeb', 'demo://copy/t.csv', ',', true, [{ rowNo: 1, column: 1, value: 'edited' }])
  const hex = await run('scanHexDiffWeb', d.hexLeft, d.hexRight)
  await run('readHexPageWeb', d.hexLeft, d.hexRight, 0, 256)
  const found = await run('findHexPatternWeb', d.hexLeft, [0xde, 0xad], 0)
  await run('copyPathWeb', d.hexLeft, 'demo://copy/f.bin')
  await run('patchHexFileWeb', 'demo://copy/f.bin', [{ offset: 0, value: 1 }])
  const pictures = await run('compareImagesWeb', d.imageLeft, d.imageRight, 0, false)
  await run('compareImageMetadataWeb', d.imageLeft, d.imageRight)
  const info = await run('inspectGitRepoWeb', d.gitRepo)
  const refs = await run('compareGitRefsWeb', d.gitRepo, 'HEAD~1', 'HEAD')
  await run('compareGitCommitWeb', d.gitRepo, info.commits[0].hash)
  await run('compareGitRefsMergeBaseWeb', d.gitRepo, 'main', 'feature/v1.0.1')
  await run('findGitMergeBaseWeb', d.gitRepo, 'main', 'feature/v1.0.1')
  await run('readGitFileContentWeb', d.gitRepo, 'HEAD', 'README.md')
  await run('getGitFileHistoryWeb', d.gitRepo, 'README.md', 30)
  await run('getGitFileBlameWeb', d.gitRepo, 'HEAD', 'README.md')
  await run('readGitConflictStagesWeb', d.gitRepo, info.conflictFiles?.[0] ?? 'config/release.json')
  await run('checkoutGitFileWeb', d.gitRepo, 'HEAD~1', 'README.md')
  await run('exportGitDiffPatchWeb', d.gitRepo, 'HEAD~1', 'HEAD')
  await run('exportGitDiffHtmlWeb', d.gitRepo, refs)
  await run('searchGitCommitsWeb', d.gitRepo, 'a', true, 80)
  await run('getGitStatusEntriesWeb', d.gitRepo)
  await run('stageGitFileWeb', d.gitRepo, 'README.md')
  await run('unstageGitFileWeb', d.gitRepo, 'README.md')
  await run('configureGitExternalToolWeb', null)
  await run('writeRawBytesWeb', 'demo://copy/w.txt', new TextEncoder().encode('w\n'), false)
  await run('renamePathWeb', 'demo://copy/w.txt', 'w2.txt')
  await run('createDirPathWeb', 'demo://copy', 'sub')
  await run('touchPathWeb', 'demo://copy/w2.txt', 1)
  await run('deletePathWeb', 'demo://copy')
  const store = await run('loadStoreWeb')
  await run('saveStoreWeb', store)
  const blobTypes = []
  const createUrl = URL.createObjectURL
  URL.createObjectURL = (b) => (blobTypes.push(b.type), createUrl.call(URL, b))
  await run('downloadOrSaveReportWeb', 'report.html', '<p>x</p>', 'text/html')
  URL.createObjectURL = createUrl
  const noBridge = await run('getHarmonyBridge')
  const cancel = await run('isHarmonyCancelError', Object.assign(new Error('x'), { code: '13900042' }))
  seen.add('StreamingSha256')
  const sha = new e.StreamingSha256()
  sha.update(new TextEncoder().encode('ab'))
  sha.update(new TextEncoder().encode('c'))
  seen.add('FOLDER_DETAIL_UNREADABLE')
  return {
    failed, seen: [...seen], sha: sha.digestHex(), unreadable: e.FOLDER_DETAIL_UNREADABLE, noBridge, cancel, reportType: blobTypes.at(-1),
    answers: {
      hunks: diff.hunks.length > 0, patchFiles: parsed.files.length, patchClean: applied.clean, patchOut: applied.output === tr.content,
      conflicts: merged.conflictCount, folders: folders.entries.length > 0, synced: synced.failedCount ?? 0, edits,
      hexDiffs: hex.totalDiffBytes > 0 || hex.diffRanges?.length > 0, found, pictures: !!pictures.stats,
    },
  }
}

cases.push(
  {
    name: 'browser host, no host object: a rename onto an existing folder or file is refused and loses nothing',
    init: englishStore,
    async run({ page, base }) {
      await loadEngine(page, base)
      const r = await page.evaluate(async () => {
        const e = window.__eng
        const put = (p, t) => e.writeRawBytesWeb(p, new TextEncoder().encode(t), false)
        await put('demo://audit/f2/a.txt', 'a')
        await put('demo://audit/keep/important.txt', 'keep me')
        await put('demo://audit/file.txt', 'file')
        const out = []
        for (const [src, name] of [['demo://audit/f2', 'keep'], ['demo://audit/f2', 'file.txt'], ['demo://audit/f2', 'f2'], ['demo://audit/f2', 'fresh']]) {
          out.push(await e.renamePathWeb(src, name).catch((err) => `error: ${err.message}`))
        }
        const text = async (p) => new TextDecoder().decode(await e.readRawBytesWeb(p))
        return { out, keep: await text('demo://audit/keep/important.txt'), file: await text('demo://audit/file.txt'), moved: await text('demo://audit/fresh/a.txt') }
      })
      assert.deepEqual(r, {
        out: [
          'error: 输入参数无效: 目标路径已存在: demo://audit/keep / The target path already exists: demo://audit/keep',
          'error: 输入参数无效: 目标路径已存在: demo://audit/file.txt / The target path already exists: demo://audit/file.txt',
          'demo://audit/f2', 'demo://audit/fresh',
        ],
        keep: 'keep me', file: 'file', moved: 'a',
      })
    },
  },
  {
    name: 'browser host, no host object: every in-page operation answers on the demo paths, without page errors',
    init: englishStore,
    async run({ page, base }) {
      await loadEngine(page, base)
      const r = await page.evaluate(everyOperation)
      assert.deepEqual(r.failed, [])
      // Each operation the engine offers was run (the names come from the chunk's own exports).
      const offered = await page.evaluate(() => Object.keys(window.__eng).filter((k) => /Web$/.test(k) || k === 'StreamingSha256'))
      const skipped = ['statPathWeb', 'encodeTextWeb'] // helpers of the file store, not operations of their own
      assert.deepEqual(offered.filter((k) => !r.seen.includes(k) && !skipped.includes(k)), [])
      assert.equal(r.sha, 'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad')
      assert.equal(r.unreadable, '无法读取，未能比较内容 / Unreadable — content not compared')
      assert.deepEqual([r.noBridge, r.cancel], [null, true])
      assert.equal(r.reportType, 'text/html;charset=utf-8')
      assert.deepEqual(r.answers, {
        hunks: true, patchFiles: 1, patchClean: true, patchOut: true, conflicts: 1, folders: true, synced: 0, edits: 1, hexDiffs: true,
        found: 240, pictures: true,
      })
    },
  },
  {
    name: 'browser host: each home demo opens its view over the in-page engine; the patch demo applies in the page',
    init: englishStore,
    limitMs: 180000,
    async run({ page }) {
      const shown = '.pv-view:not([style*="none"])'
      const kinds = [...new Set(await page.locator(`${shown} .pv-card-kind[data-kind]`).evaluateAll((els) => els.map((e) => e.dataset.kind)))]
      const opened = []
      const problems = []
      for (const kind of kinds) {
        await page.click('.pv-tab[data-kind="home"]')
        await page.waitForSelector(`${shown} .pv-card-kind[data-kind="${kind}"]`)
        const card = page.locator(`${shown} .pv-card-kind[data-kind="${kind}"] .pv-demo-btn`)
        if (!(await card.count())) continue
        const before = await page.locator(`.pv-tab[data-kind="${kind}"]`).count()
        await card.click()
        const appeared = await page.waitForFunction(([k, n]) => document.querySelectorAll(`.pv-tab[data-kind="${k}"]`).length > n, [kind, before], { timeout: 5000 })
          .then(() => true, () => false)
        if (!appeared) continue
        opened.push(kind)
        // Settled: nothing in the shown view is busy any more.
        await page.waitForFunction((sel) => {
          const v = document.querySelector(sel)
          return v && !v.querySelector('[data-busy="true"]') && !v.querySelector('.pv-spinner, .spinner')
        }, shown, { timeout: 60000 })
        if (kind === 'patchApply') {
          await page.waitForFunction((sel) => /✓ (\d+)\/\1/.test(document.querySelector(`${sel} [data-test="applied-pill"]`)?.textContent ?? ''), shown, { timeout: 30000 })
          assert.equal(await page.locator(`${shown} [data-test="rejected-pill"]`).count(), 0)
        }
        if (kind === 'textCompare') await page.waitForFunction((sel) => Number(document.querySelector(`${sel} [data-test="text-compare"]`)?.dataset.compares) > 0, shown)
        // What each view shows once its in-page answer arrived.
        const filled = {
          folderCompare: '[data-test="fc-row"]', folderSync: '[data-test="sync-row"]', folderMerge: '[data-test="merge-row"]',
          tableCompare: '[data-testid="tbl-stats"]', hexCompare: '[data-test="hex-grid"]', pictureCompare: '[data-test="pc-stats"]',
          gitCompare: '[data-testid="git-file"]', textMerge: '[data-test="text-merge"]',
        }[kind]
        if (filled) await page.locator(`${shown} ${filled}`).first().waitFor({ timeout: 30000 }).catch(() => problems.push(`${kind}: nothing shown`))
        const errs = await page.locator('.pv-toast.error').allTextContents()
        if (errs.length) problems.push(`${kind}: ${errs.join(' | ')}`)
        await page.evaluate(() => document.querySelectorAll('.pv-toast.error').forEach((t) => t.remove()))
      }
      assert.deepEqual(problems, [])
      for (const k of ['folderCompare', 'textCompare', 'textMerge', 'patchApply', 'tableCompare', 'hexCompare', 'pictureCompare', 'gitCompare']) {
        assert.ok(opened.includes(k), `the ${k} demo opened (opened: ${opened.join(', ')})`)
      }
    },
  },
  {
    name: 'HarmonyOS fake bridge: sliced reads over 16 MiB, a truncated listing plans no mirror deletes, the 64 MB write error, cancel codes',
    init: () => {
      window.__PARAVONIX_HARMONY__ = {
        getPlatform: () => 'harmonyos', getSystemLanguage: () => 'en', readStorage: () => '', writeStorage: () => true,
        consumePendingOpenPayloadJson: () => '', consumePendingOpenFile: () => '', setWindowTitle: () => {}, setHasUnsavedChanges: () => {},
      }
    },
    async run({ page, base }) {
      await loadEngine(page, base)
      const r = await page.evaluate(async () => {
        const e = window.__eng
        const bridge = window.__PARAVONIX_HARMONY__
        const out = {}
        const errorOf = (p) => p.then(() => 'no error', (err) => err.message)
        const size = 16 * 1024 * 1024 + 5
        const byte = (path, i) => (path.includes('b2') && i === size - 1 ? 0 : (i * 7) & 0xff)
        const slices = []
        Object.assign(bridge, {
          statFileJson: () => JSON.stringify({ size, modifiedMs: 1, isDir: false }),
          readFileSliceBase64: (path, offset, length) => {
            slices.push(length)
            const n = Math.max(0, Math.min(length, size - offset))
            let s = ''
            for (let k = 0; k < n; k++) s += String.fromCharCode(byte(path, offset + k))
            return btoa(s)
          },
          readFileBase64: () => { throw new Error('gone') },
        })
        // Hex views read past 16 MiB by slices of at most 2 MiB; the last bytes come back right.
        const hexPage = await e.readHexPageWeb('/host/b1.bin', '/host/b2.bin', size - 10, 100)
        out.tail = [hexPage.leftBytes.join() === Array.from({ length: 10 }, (_, k) => byte('b1', size - 10 + k)).join(), hexPage.rightBytes.at(-1)]
        const scan = await e.scanHexDiffWeb('/host/b1.bin', '/host/b2.bin')
        out.scan = [scan.diffBytes, scan.diffRanges, slices.length > 16, Math.max(...slices)]
        // A folder compare cancelled while it streams two big files ends as the cancellation, not a per-file failure.
        const ac = new AbortController()
        const readSlice = bridge.readFileSliceBase64
        Object.assign(bridge, {
          listDirectoryJson: (root) => JSON.stringify([{ relPath: 'big.bin', fullPath: `${root}/big.bin`, size, modifiedMs: 1, isDir: false }]),
          readFileSliceBase64: (...a) => { ac.abort(); return readSlice(...a) },
        })
        out.cancelled = await errorOf(e.compareFoldersWeb('/L', '/R', { criteria: 'binary' }, { signal: ac.signal }))
        out.reselect = await errorOf(e.readRawBytesWeb('/host/x.txt'))
        // A listing the bridge cut short: nothing on the right is deleted by a mirror.
        const entry = (relPath, n) => ({ relPath, fullPath: `/host/${relPath}`, size: n, modifiedMs: 1e12, isDir: false })
        Object.assign(bridge, {
          listDirectoryJson: (root) => JSON.stringify(root === '/L' ? { entries: [entry('a.txt', 1)], truncated: true } : [entry('a.txt', 2), entry('extra.txt', 1)]),
          readFileBase64: () => btoa('x'),
        })
        const plan = await e.planFolderSyncWeb('/L', '/R', 'mirrorLeftToRight', {})
        out.plan = [plan.truncated, plan.deleteRightCount, plan.items.map((i) => [i.relPath, i.action, i.enabled])]
        // Writes: the 64 MB text is reported without the save dialog; a cancelled dialog is no success.
        let dialogs = 0
        Object.assign(bridge, { writeFileBase64: () => { throw new Error('File exceeds 64 MB limit') }, saveFile: () => { dialogs++; return '/x' } })
        out.big = [await errorOf(e.writeRawBytesWeb('/host/a.txt', new Uint8Array(3))), dialogs]
        Object.assign(bridge, { writeFileBase64: () => false, saveFile: () => { throw Object.assign(new Error('x'), { code: '13900042' }) } })
        out.saveCancelled = await errorOf(e.writeRawBytesWeb('/host/a.txt', new Uint8Array(3)))
        Object.assign(bridge, { saveFile: () => ' /chosen/a.txt ' })
        out.chosen = await e.writeRawBytesWeb('/host/a.txt', new Uint8Array(3))
        const err = (message, code) => Object.assign(new Error(message), code ? { code } : {})
        // A cancelled report save is no failure: the answer is null.
        Object.assign(bridge, { saveFile: () => { throw new Error('user_-_cancel') } })
        out.reportCancelled = await e.downloadOrSaveReportWeb('r.html', '<p>x</p>', 'text/html')
        out.cancelCodes = [
          err('', '13900042'), err('', 14000011), err('User_Cancel'), err('user_-_cancel'), err('operation aborted'), err('用户取消'), err('已取消'),
          err('', '13900041'), err('cancellation pending'), err('x'),
        ].map((x) => e.isHarmonyCancelError(x))
        return out
      })
      assert.deepEqual(r.tail, [true, 0])
      assert.deepEqual(r.scan, [1, [{ startOffset: 16 * 1024 * 1024 + 4, length: 1 }], true, 2 * 1024 * 1024])
      assert.equal(r.cancelled, '已取消扫描 / Comparison cancelled')
      assert.match(r.reselect, /请重新选择该文件 \/ Cannot read the file/)
      assert.deepEqual(r.plan, [true, 0, [['a.txt', 'copyLeftToRight', true], ['extra.txt', 'skip', false]]])
      assert.deepEqual(r.big, ['File exceeds 64 MB limit', 0])
      assert.match(r.saveCancelled, /Save cancelled/)
      assert.equal(r.chosen, '/chosen/a.txt')
      assert.equal(r.reportCancelled, null)
      assert.deepEqual(r.cancelCodes, [true, true, true, true, true, true, true, false, false, false])
    },
  },
)
