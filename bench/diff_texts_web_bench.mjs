// diffTextsWeb in chromium against `paravonix-invoke diff_texts_cmd` on the same two 100,000-line texts (1 % of
// the lines changed, scattered). One run each; prints both times and the ratio. Run by bench/run.sh; never part
// of the tests. Usage: node bench/diff_texts_web_bench.mjs [build-dir]
import { execFileSync } from 'node:child_process'
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'

import { launchChromium, root, startTestPages } from './lib.mjs'

const build = resolve(process.argv[2] ?? join(root, 'build'))
const invoke = join(build, 'bin', 'paravonix-invoke')

let seed = 12345
const rand = () => ((seed = (seed * 1664525 + 1013904223) >>> 0) / 0x100000000)
const N = 100000
const left = Array.from({ length: N }, (_, i) => `  value_${i} = compute(${Math.floor(rand() * 1e6)}, "${i % 97}");`)
const right = left.map((l, i) => (rand() < 0.01 ? `  value_${i} = changed(${Math.floor(rand() * 1e6)});` : l))
const work = mkdtempSync(join(tmpdir(), 'diff-web-bench-'))
const args = join(work, 'args.json')
writeFileSync(join(work, 'left.txt'), left.join('\n') + '\n')
writeFileSync(join(work, 'right.txt'), right.join('\n') + '\n')
const leftText = readFileSync(join(work, 'left.txt'), 'utf8')
const rightText = readFileSync(join(work, 'right.txt'), 'utf8')
writeFileSync(args, JSON.stringify({ left: leftText, right: rightText, options: {} }))
writeFileSync(join(work, 'empty.json'), JSON.stringify({ left: '', right: '', options: {} }))

let server
let browser
try {
  const timeInvoke = (file) => {
    const t0 = process.hrtime.bigint()
    const out = execFileSync(invoke, ['diff_texts_cmd'], { input: readFileSync(file), maxBuffer: 1 << 30 })
    return [Number(process.hrtime.bigint() - t0) / 1e9, out]
  }
  const [startSecs] = timeInvoke(join(work, 'empty.json'))
  const [nativeSecs, out] = timeInvoke(args)
  const nativeStats = JSON.parse(out.toString()).stats

  server = await startTestPages()
  browser = await launchChromium()
  const page = await browser.newPage()
  await page.goto(new URL('tests/browser/textEngine.html', server.resolvedUrls.local[0]).href)
  await page.waitForFunction(() => window.__textEngineReady === true, null, { timeout: 60000 })
  const r = await page.evaluate(([l, rt]) => window.__textEngine.diff(l, rt, {}), [leftText, rightText])
  const pageSecs = r.ms / 1000
  const same = JSON.stringify({ ...r.stats, movedLines: r.stats.movedLines ?? 0 }) === JSON.stringify(nativeStats)
  console.log(`two ${N}-line texts, ${nativeStats.changedLines} lines changed (scattered)`)
  console.log(`  diffTextsWeb in chromium: ${pageSecs.toFixed(3)} s${r.approximate ? ' (approximate)' : ''}`)
  console.log(`  paravonix-invoke diff_texts_cmd: ${nativeSecs.toFixed(3)} s wall (of it ${startSecs.toFixed(3)} s for an empty call)`)
  console.log(`  stats ${same ? 'agree' : 'DIFFER'}`)
  console.log(`  ratio page/native: ${(pageSecs / nativeSecs).toFixed(2)}x (target: within 2x); ` +
    `against native less its empty call: ${(pageSecs / Math.max(1e-6, nativeSecs - startSecs)).toFixed(2)}x`)
} finally {
  await browser?.close()
  await server?.close()
  rmSync(work, { recursive: true, force: true })
}
