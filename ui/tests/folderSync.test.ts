import { beforeEach, describe, expect, it } from 'vitest'
import * as S from '../src/views/folderSync/syncLogic'
import { currentLocale } from '../src/i18n'

const item = (relPath: string, action: S.SyncAction, reason = '', extra: Partial<S.SyncActionItem> = {}): S.SyncActionItem =>
  ({ relPath, isDir: false, action, enabled: action !== 'conflict', size: 10, reason, ...extra })
function plan(items: S.SyncActionItem[], leftRoot = '/l', rightRoot = '/r'): S.SyncPlan {
  return { preset: 'mirrorLeftToRight', leftRoot, rightRoot, items, copyToRightCount: 0, copyToLeftCount: 0, deleteLeftCount: 0, deleteRightCount: 0, conflictCount: 0, totalTransferBytes: 0 }
}

beforeEach(() => { currentLocale.value = 'en-US' })

describe('stored defaults and the options of a plan', () => {
  it('falls back for unknown stored values', () => {
    expect(S.readDefaults({ 'folderSync.preset': 'mirrorRightToLeft', 'folderSync.criteria': 'sha256', 'folderSync.masks': '*.c' }))
      .toEqual({ preset: 'mirrorRightToLeft', criteria: 'sha256', masks: '*.c' })
    expect(S.readDefaults({ 'folderSync.preset': 'mirror', 'folderSync.criteria': 'md5', 'folderSync.masks': 3 }))
      .toEqual({ preset: 'updateLeftToRight', criteria: 'timestampSize', masks: '' })
  })
  it('sends the shared mask lists with the default excludes first and no detectRenames field', () => {
    const o = S.compareOptions('binary', 5, '*.ts ;; -build, *.ts,-  ,*.md')
    expect(o.includeMasks).toEqual(['*.ts', '*.md'])
    expect(o.excludeMasks).toEqual(['.git', '.DS_Store', 'Thumbs.db', 'build'])
    expect(o.timestampToleranceSecs).toBe(5)
    expect(o).not.toHaveProperty('detectRenames')
    expect((o.textRules as Record<string, unknown>).ignoreLineEndings).toBe(true)
  })
})

describe('roots and outside changes', () => {
  it('compares roots exactly, only trailing "/" dropped', () => {
    expect(S.sameRoot('/data/a/', '/data/a')).toBe(true)
    expect(S.sameRoot('/data/A', '/data/a')).toBe(false)
    expect(S.sameRoot('/data\\a', '/data/a')).toBe(false)
    expect(S.normRoot('/')).toBe('/')
  })
  it.each([
    [['/l/sub/file.txt'], true],
    [['/'], true],
    [['/r'], true],
    [['/elsewhere/x'], false],
    [['/lx/file'], false],
    [['/L/file'], false],
    [[], true],
  ])('paths %j concern the roots: %s', (paths, want) => {
    expect(S.refreshConcerns(paths as string[], ['/l', '/r/'])).toBe(want)
  })
})

describe('ticks', () => {
  it('counts only enabled runnable items and sends every item with the ticks applied', () => {
    const p = plan([item('a', 'copyLeftToRight'), item('b', 'deleteRight'), item('c', 'conflict')])
    const ticks: S.TickMap = new Map([[S.itemKey(p.items[1]), false]])
    expect(S.runnableCount(p, ticks)).toBe(1)
    const sent = S.itemsToSend(p, ticks)
    expect(sent.map((i) => [i.relPath, i.enabled])).toEqual([['a', true], ['b', false], ['c', false]])
    expect(p.items[1].enabled).toBe(true)
    expect(S.runnableCount(plan([item('x', 'conflict'), item('y', 'skip')]), new Map())).toBe(0)
  })
  it('keeps an untick across a re-plan only for the same path and action', () => {
    const old = plan([item('keep.txt', 'deleteRight'), item('gone.txt', 'deleteRight'), item('changed.txt', 'copyLeftToRight')])
    const ticks: S.TickMap = new Map(old.items.map((i) => [S.itemKey(i), false]))
    const next = plan([item('keep.txt', 'deleteRight'), item('changed.txt', 'deleteRight'), item('new.txt', 'deleteRight')])
    const carried = S.carryTicks(ticks, next)
    expect(S.itemsToSend(next, carried).map((i) => [i.relPath, i.enabled])).toEqual([['keep.txt', false], ['changed.txt', true], ['new.txt', true]])
  })
  it('Select None then Select All leaves conflicts alone', () => {
    const p = plan([item('a', 'copyLeftToRight'), item('c', 'conflict')])
    expect(S.runnableCount(p, S.setAll(p, false))).toBe(0)
    expect(S.itemsToSend(p, S.setAll(p, true)).map((i) => i.enabled)).toEqual([true, false])
  })
})

describe('confirmation', () => {
  const counts = (toRight: number, toLeft: number, delLeft: number, delRight: number): S.RunCounts => ({ toRight, toLeft, delLeft, delRight, total: toRight + toLeft + delLeft + delRight })
  it('asks for deletions even with the preference off, in the given lines', () => {
    const c = S.confirmation(counts(3, 1, 0, 2), false, false)
    expect(c).toEqual({
      ask: true, title: 'Confirm Folder Sync', danger: false,
      lines: ['Execute the following folder sync actions?', '• L → R: 3   |   R → L: 1', '• Delete Left: 0   |   Delete Right: 2 (Move to OS Recycle Bin / Trash)'],
    })
    expect(S.confirmation(counts(0, 0, 1, 0), true, false).danger).toBe(true)
    expect(S.confirmation(counts(0, 0, 1, 0), true, false).lines[2]).toMatch(/\(PERMANENT DELETE \(cannot be undone\)\)$/)
  })
  it('runs copies without a dialog when the preference is off, and asks when on', () => {
    expect(S.confirmation(counts(2, 0, 0, 0), true, false).ask).toBe(false)
    const c = S.confirmation(counts(2, 0, 0, 0), true, true)
    expect(c.ask).toBe(true)
    expect(c.danger).toBe(false)
    expect(c.lines).toHaveLength(2)
  })
  it('uses full-width parentheses in Chinese', () => {
    currentLocale.value = 'zh-CN'
    expect(S.confirmation(counts(0, 0, 1, 1), false, false).lines[2]).toBe('• 删除左侧: 1   |   删除右侧: 1（移至系统回收站）')
  })
  const why = '无法读取目录 / Cannot read folder: /l/sub: Permission denied'
  const unread = (rel: string, isDir = false) => item(rel, 'skip', why, { enabled: false, isDir, unreadable: true })
  it('names what cannot be read before the run, and asks even for copies alone', () => {
    const sent = [unread('sub', true), ...Array.from({ length: 6 }, (_, i) => unread(`sub/f${i}`)), item('a', 'copyLeftToRight')]
    const c = S.confirmation(counts(1, 0, 0, 0), false, false, S.unreadableItems(sent))
    expect(c.ask).toBe(true)
    expect(c.lines.slice(2)).toEqual([
      '• Cannot be read, will be skipped and counted as errors: 7 item(s)',
      '    sub/', '    sub/f0', '    sub/f1', '    sub/f2', '    sub/f3', '    … and 2 more',
    ])
  })
  it.each([
    ['clean', [], [], 'Sync done: copied 2 file(s) (2.0 KB), deleted 1', 'success', 0],
    ['a failed copy', ['L→R x: IO 错误: boom'], [], 'Sync completed with errors: copied 2 file(s) (2.0 KB), deleted 1, 1 error(s)', 'error', 1],
    // Skipped because unreadable: no item of the report failed, yet the run left them undone.
    ['unread items only', [], [unread('sub', true), unread('sub/a')], 'Sync completed with errors: copied 2 file(s) (2.0 KB), deleted 1, 2 error(s)', 'error', 2],
    ['both', ['e'], [unread('sub', true)], 'Sync completed with errors: copied 2 file(s) (2.0 KB), deleted 1, 2 error(s)', 'error', 2],
  ] as [string, string[], S.SyncActionItem[], string, string, number][])('summarises a run: %s', (_n, errors, sent, text, level, n) => {
    const o = S.outcomeOf({ copiedFiles: 2, deletedItems: 1, skippedItems: sent.length, bytesTransferred: 2048, errors }, [...sent, item('a', 'copyLeftToRight')])
    expect(S.reportToast(o)).toEqual({ text, level })
    expect(S.errorCount(o)).toBe(n)
    expect(S.errorLines(o, (r) => r.split(' / ')[1])).toEqual([...sent.map((it) => `${it.relPath}${it.isDir ? '/' : ''}: Cannot read folder: /l/sub: Permission denied`), ...errors])
  })
})

describe('opening a row', () => {
  it.each([
    [item('a/b.txt', 'deleteRight'), '', '/r/a/b.txt'],
    [item('a/b.txt', 'deleteLeft'), '/l/a/b.txt', ''],
    [item('n.txt', 'copyLeftToRight', '仅左侧存在 → 复制到右侧'), '/l/n.txt', ''],
    [item('n.txt', 'copyRightToLeft', '镜像新增 → 复制到左侧'), '', '/r/n.txt'],
    [item('n.txt', 'copyRightToLeft', 'Right Only'), '', '/r/n.txt'],
    [item('m.txt', 'copyLeftToRight', '内容不同 → 以左侧更新右侧'), '/l/m.txt', '/r/m.txt'],
    [item('x\\y.txt', 'copyLeftToRight', 'diff'), '/l/x\\y.txt', '/r/x\\y.txt'],
  ])('%j opens %s and %s', (it0, left, right) => {
    expect(S.rowSides(it0, '/l/', '/r')).toEqual({ left, right })
  })
  it('recognises type conflicts in either language', () => {
    expect(S.isTypeConflict('类型冲突（文件 vs 文件夹）/ Type conflict (file vs folder)')).toBe(true)
    expect(S.isTypeConflict('FILE  VS FOLDER')).toBe(true)
    expect(S.isTypeConflict('镜像覆盖 → 与左侧保持一致')).toBe(false)
  })
})

describe('the plan status counts what will run', () => {
  const why = '无法读取目录 / Cannot read folder: /r/sub: Permission denied'
  it.each([
    ['46 unreadable skips', Array.from({ length: 46 }, (_, i) => item(`sub${i}`, 'skip', why, { enabled: false, unreadable: true })), [],
      'Sync preview ready: 0 planned, 46 skipped (cannot be read)', '同步预览已生成：待执行 0 项，跳过 46 项（无法读取）'],
    ['copies only', [item('a', 'copyLeftToRight'), item('b', 'deleteRight')], [],
      'Sync preview ready: 2 planned action(s)', '同步预览已生成：待执行动作 2 项'],
    ['every kind apart', [
      item('a', 'copyLeftToRight'), item('b', 'copyRightToLeft'),
      // Counted by the plan's mark, whatever the reason says (a FIFO's "Not a regular file" is unread too).
      item('u', 'skip', '输入参数无效: 不是普通文件 / Not a regular file: /l/u', { enabled: false, unreadable: true }),
      item('l', 'skip', '符号链接不同步 / Symbolic link not synced (links are not copied or deleted)', { enabled: false }),
      item('t', 'conflict', '类型冲突（文件 vs 文件夹）/ Type conflict (file vs folder)'), item('d', 'deleteRight', '', { enabled: false }),
    ], [['b', 'copyRightToLeft']],
      'Sync preview ready: 1 planned, 1 skipped (cannot be read), 1 skipped, 1 conflict(s), 2 not ticked',
      '同步预览已生成：待执行 1 项，跳过 1 项（无法读取），跳过 1 项，冲突 1 项，未勾选 2 项'],
  ] as [string, S.SyncActionItem[], [string, S.SyncAction][], string, string][])('%s', (_name, items, unticked, en, zh) => {
    const p = plan(items)
    const ticks: S.TickMap = new Map(unticked.map(([rel, action]) => [S.itemKey({ relPath: rel, action }), false]))
    const c = S.planCounts(p, ticks)
    // The planned count is the Sync Now button's.
    expect(c.planned).toBe(S.runnableCount(p, ticks))
    expect(c.planned + c.unreadable + c.skipped + c.conflicts + c.unticked).toBe(items.length)
    expect(S.planStatus(c)).toBe(en)
    currentLocale.value = 'zh-CN'
    expect(S.planStatus(c)).toBe(zh)
  })
})
