// @vitest-environment node
// The demo Git repository: its patch applies with git apply and GNU patch, its six Git lines run in bash.
import { describe, test, expect, beforeEach, afterAll, beforeAll } from 'vitest'
import { execFileSync, spawnSync } from 'node:child_process'
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import {
  checkoutGitFileWeb, compareGitCommitWeb, compareGitRefsWeb, configureGitExternalToolWeb, exportGitDiffHtmlWeb, exportGitDiffPatchWeb,
  getGitFileBlameWeb, getGitFileHistoryWeb, getGitStatusEntriesWeb, inspectGitRepoWeb, readGitFileContentWeb, resetGitDemo, stageGitFileWeb, unstageGitFileWeb,
} from '../src/engine/gitDemo'
import { readTextFileWeb, saveTextFileWeb } from '../src/engine/fileStore'

const R = 'demo://git/paravonix-demo'
let work: string
beforeAll(() => {
  work = mkdtempSync(join(tmpdir(), 'inpage-git-'))
})
afterAll(() => {
  if (work) rmSync(work, { recursive: true, force: true })
})
beforeEach(() => resetGitDemo())

describe('demo Git repository', () => {
  test('HEAD~1..HEAD lists the changed files and the newest commit', () => {
    const r = compareGitRefsWeb(R, 'HEAD~1', 'HEAD')
    expect(r.files.map((f) => [f.path, f.status])).toEqual([
      ['README.md', 'modified'], ['config/release.json', 'modified'], ['src/git_compare.ts', 'added'], ['src/legacy_diff.ts', 'deleted'], ['src/router.ts', 'modified'],
    ])
    expect(r.commits.map((c) => c.shortHash)).toEqual(['e8c41a2'])
    expect(compareGitCommitWeb(R, '7d21c03').files.every((f) => f.status === 'added')).toBe(true)
    expect(exportGitDiffHtmlWeb(R, r)).toContain('src/git_compare.ts')
  })

  test('the HEAD~1..HEAD patch applies with git apply and patch -F0', () => {
    const patch = exportGitDiffPatchWeb(R, 'HEAD~1', 'HEAD')
    for (const tool of ['git', 'patch']) {
      const dir = mkdtempSync(join(work, `${tool}-`))
      for (const path of ['README.md', 'config/release.json', 'src/legacy_diff.ts', 'src/router.ts']) {
        mkdirSync(dirname(join(dir, path)), { recursive: true })
        writeFileSync(join(dir, path), readGitFileContentWeb(R, 'HEAD~1', path).content)
      }
      writeFileSync(join(dir, 'x.patch'), patch)
      const run = tool === 'git' ? spawnSync('git', ['apply', 'x.patch'], { cwd: dir }) : spawnSync('patch', ['-F0', '-s', '-p1', '-i', 'x.patch'], { cwd: dir })
      expect(run.status, `${run.stderr}`).toBe(0)
      for (const path of ['README.md', 'config/release.json', 'src/router.ts', 'src/git_compare.ts']) {
        expect(readFileSync(join(dir, path), 'utf8')).toBe(readGitFileContentWeb(R, 'HEAD', path).content)
      }
    }
  })

  test('status, stage, blame, checkout and invalid paths', async () => {
    expect(inspectGitRepoWeb('').isDirty).toBe(true)
    stageGitFileWeb(R, 'README.md')
    const st = getGitStatusEntriesWeb(R)
    expect(st.find((e) => e.path === 'README.md')).toMatchObject({ indexStatus: 'M', worktreeStatus: ' ' })
    expect(st.find((e) => e.path === 'config/release.json')).toMatchObject({ indexStatus: 'U', worktreeStatus: 'U', isConflicted: true })
    const blame = getGitFileBlameWeb(R, 'WORKING_TREE', 'README.md')
    expect(blame[0].shortHash).toBe('7d21c03')
    expect(blame[blame.length - 1].author).toBe('Not Committed Yet')
    checkoutGitFileWeb(R, 'v1.0.0', 'src/legacy_diff.ts')
    unstageGitFileWeb(R, 'README.md')
    expect(getGitStatusEntriesWeb(R).find((e) => e.path === 'src/legacy_diff.ts')).toMatchObject({ worktreeStatus: '?', isUntracked: true })
    expect(() => unstageGitFileWeb(R, '../x')).toThrow('无效相对路径 / Invalid relative path: ../x')
    expect(() => checkoutGitFileWeb(R, 'WORKING_TREE', 'README.md')).toThrow('不能从工作区自身检出文件 / Cannot check out a file from the working tree itself')
    expect(getGitFileHistoryWeb(R, 'README.md').map((c) => c.shortHash)).toEqual(['e8c41a2', 'a4f90b1', '7d21c03'])
    // The text tab reads and saves working-tree files through the demo path.
    await saveTextFileWeb(`${R}/src/router.ts`, 'changed\r\n', 'UTF-8', 'LF', false)
    expect((await readTextFileWeb(`${R}/src/router.ts`)).content).toBe('changed\n')
    expect((await readTextFileWeb(`git::${R}::HEAD::src/router.ts`)).readOnly).toBe(true)
  })
})

describe('the six Git lines in a POSIX shell', () => {
  test.each([['/opt/Para vonix/bin/paravonix'], ['C:\\Program Files\\Paravonix\\paravonix.exe'], [''], ["/opt/it's/p"]])('%s', (exe) => {
    const home = mkdtempSync(join(work, 'home-'))
    const script = configureGitExternalToolWeb(exe)
    const run = spawnSync('bash', ['-c', script], { env: { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, '.config'), GIT_CONFIG_NOSYSTEM: '1', LOCAL: 'x', REMOTE: 'y' } })
    expect(run.status, `${run.stderr}`).toBe(0)
    const get = (key: string) => execFileSync('git', ['config', '--global', '--get', key], { env: { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, '.config') } }).toString().trim()
    const path = (exe.trim() || 'paravonix').replace(/\\/g, '/')
    const p = path.replace(/'/g, "'\\''")
    expect(get('difftool.paravonix.cmd')).toBe(`'${p}' -- "$LOCAL" "$REMOTE"`)
    expect(get('mergetool.paravonix.cmd')).toBe(`'${p}' -- "$LOCAL" "$REMOTE" "$BASE" "$MERGED"`)
    // The shell Git runs the value in sees the path as one word.
    expect(execFileSync('sh', ['-c', `printf %s ${get('difftool.paravonix.cmd').split(' -- ')[0]}`]).toString()).toBe(path)
    expect([get('diff.tool'), get('difftool.prompt'), get('merge.tool'), get('mergetool.paravonix.trustExitCode')]).toEqual(['paravonix', 'false', 'paravonix', 'false'])
  })
  test.each([['/opt/$(touch pwned)/p'], ['/opt/a`b`'], ['/opt/a;b']])('refuses %s', (exe) => {
    expect(() => configureGitExternalToolWeb(exe)).toThrow('可执行文件路径包含非法或潜在 Shell 注入字符 / Executable path contains illegal or unsafe shell characters')
  })
})
