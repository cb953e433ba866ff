// @vitest-environment node
// Every engine operation on the demo paths in chromium with no host object: answers, never page errors.
import { test, expect, beforeAll, afterAll } from 'vitest'
import { openEnginePage, type EnginePage } from './browser/enginePage'

let page: EnginePage
beforeAll(async () => {
  page = await openEnginePage('engine.html', '__engine')
}, 120000)
afterAll(async () => {
  await page?.close()
})

test('each operation on the demo paths', async () => {
  const run = async (name: string, ...args: unknown[]) => {
    const r = await page.call<unknown>('run', name, args)
    expect(r.error, `${name}: ${r.error}`).toBeUndefined()
    return r.ok as Record<string, unknown>
  }
  const d = (await run('getWebDemoPaths')) as Record<string, string>
  const [tl, tr] = await Promise.all([run('readTextFileWeb', d.textLeft), run('readTextFileWeb', d.textRight)])
  const diff = await run('diffTextsWeb', tl.content, tr.content, { detectMoved: true })
  expect((diff.hunks as unknown[]).length).toBeGreaterThan(0)
  await run('exportTextHtmlWeb', 't', 'l', 'r', diff)
  await run('exportUnifiedPatchWeb', 'a', 'b', tl.content, tr.content, 3)
  const [ml, mb, mr] = await Promise.all([d.mergeLeft, d.mergeBase, d.mergeRight].map((p) => run('readTextFileWeb', p)))
  expect((await run('mergeThreeWayWeb', ml.content, mb.content, mr.content)).conflictCount).toBe(1)
  await run('saveTextFileWeb', d.mergeOutput, 'x', 'UTF-8', 'LF', false)
  await run('formatStructuredTextWeb', mb.content, 'json-sort', false)
  await run('detectSessionKindWeb', d.folderLeft, d.folderRight, null)
  const folders = await run('compareFoldersWeb', d.folderLeft, d.folderRight, { detectRenames: true })
  await run('exportFolderDiffCsvWeb', folders)
  await run('findDuplicateFilesWeb', 'demo://')
  await run('planFolderSyncWeb', d.folderLeft, d.folderRight, 'mirrorLeftToRight', {})
  const plan = await run('compareFoldersThreeWayWeb', d.folderLeft, 'demo://release-v1.0-hotfix', d.folderRight, {})
  await run('executeFolderMergeWeb', plan, 'demo://merged')
  const table = await run('compareTableFilesWeb', d.tableLeft, d.tableRight, { keyColumns: [0] })
  await run('exportTableDiffHtmlWeb', table, 'l', 'r', true)
  await run('scanHexDiffWeb', d.hexLeft, d.hexRight)
  await run('readHexPageWeb', d.hexLeft, d.hexRight, 0, 256)
  await run('findHexPatternWeb', d.hexLeft, [0xde, 0xad], 0)
  expect((await run('compareImagesWeb', d.imageLeft, d.imageRight, 0, false)).stats).toBeTruthy()
  await run('compareImageMetadataWeb', d.imageLeft, d.imageRight)
  const info = await run('inspectGitRepoWeb', d.gitRepo)
  await run('compareGitRefsWeb', d.gitRepo, 'HEAD~1', 'HEAD')
  await run('compareGitCommitWeb', d.gitRepo, (info.commits as { hash: string }[])[0].hash)
  await run('getGitFileBlameWeb', d.gitRepo, 'HEAD', 'README.md')
  await run('readTextFileWeb', `git::${d.gitRepo}::HEAD::README.md`)
  await run('exportGitDiffPatchWeb', d.gitRepo, 'HEAD~1', 'HEAD')
  await run('copyPathWeb', d.textLeft, 'demo://copy/a.ts')
  await run('renamePathWeb', 'demo://copy/a.ts', 'b.ts')
  await run('createDirPathWeb', 'demo://copy', 'sub')
  await run('touchPathWeb', 'demo://copy/b.ts', 1)
  await run('deletePathWeb', 'demo://copy')
  expect(page.errors).toEqual([])
}, 120000)
