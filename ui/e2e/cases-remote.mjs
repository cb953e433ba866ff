// The remote connection dialog against the real native side and a throw-away sshd on 127.0.0.1:
// trust on first use, pin, retest, mismatch warning, reset; the secret ends up in the keyring only.
import assert from 'node:assert/strict'
import { spawn, execFileSync } from 'node:child_process'
import { mkdtempSync, writeFileSync, readFileSync, readdirSync, statSync, existsSync, rmSync, mkdirSync, chmodSync } from 'node:fs'
import { createServer, connect } from 'node:net'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { nativeCases } from './cases-native.mjs'

const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
const invoke = (page, name, args = {}) => page.evaluate(([n, a]) => window.__PARAVONIX_INTERNALS__.invoke(n, a), [name, args])

async function freePort() {
  const s = createServer()
  await new Promise((r) => s.listen(0, '127.0.0.1', r))
  const { port } = s.address()
  await new Promise((r) => s.close(r))
  return port
}

async function startSshd() {
  const dir = mkdtempSync(join(tmpdir(), 'pv-e2e-sshd-'))
  const keygen = (...a) => execFileSync('ssh-keygen', ['-q', ...a], { stdio: 'ignore' })
  keygen('-t', 'ed25519', '-N', '', '-f', join(dir, 'host_key'))
  keygen('-t', 'ed25519', '-N', 'e2e-passphrase', '-f', join(dir, 'id_client'))
  writeFileSync(join(dir, 'authorized_keys'), readFileSync(join(dir, 'id_client.pub')))
  const fp = execFileSync('ssh-keygen', ['-l', '-E', 'sha256', '-f', join(dir, 'host_key.pub')]).toString().split(' ')[1]
  const port = await freePort()
  writeFileSync(join(dir, 'sshd_config'), [
    `Port ${port}`, 'ListenAddress 127.0.0.1', `HostKey ${dir}/host_key`, `PidFile ${dir}/sshd.pid`,
    `AuthorizedKeysFile ${dir}/authorized_keys`, 'StrictModes no', 'UsePAM no', 'PermitRootLogin yes',
    'PasswordAuthentication no', 'Subsystem sftp /usr/lib/openssh/sftp-server', 'LogLevel ERROR', '',
  ].join('\n'))
  mkdirSync(join(dir, 'share'))
  writeFileSync(join(dir, 'share', 'hello.txt'), 'hi')
  if (!existsSync('/run/sshd')) mkdirSync('/run/sshd', { recursive: true })
  const proc = spawn('/usr/sbin/sshd', ['-D', '-f', join(dir, 'sshd_config'), '-E', join(dir, 'sshd.log')], { stdio: 'ignore' })
  for (let i = 0; i < 100; i++) {
    const up = await new Promise((r) => { const c = connect(port, '127.0.0.1', () => { c.destroy(); r(true) }); c.on('error', () => r(false)) })
    if (up) break
    await sleep(50)
  }
  const user = execFileSync('id', ['-un']).toString().trim()
  return { dir, port, fp, user, stop: () => { proc.kill('SIGTERM'); rmSync(dir, { recursive: true, force: true }) } }
}

function filesUnder(dir) {
  const out = []
  for (const name of readdirSync(dir)) {
    const p = join(dir, name)
    const st = statSync(p)
    if (st.isDirectory()) out.push(...filesUnder(p))
    else out.push(p)
  }
  return out
}

async function lastToast(page, kind) {
  await page.waitForSelector(`.pv-toast.${kind}`)
  return (await page.locator(`.pv-toast.${kind}`).allTextContents()).at(-1)
}

async function dismissToasts(page) {
  await page.evaluate(() => document.querySelectorAll('.pv-toast').forEach((t) => t.remove()))
}

// A new profile for the loopback server, filled in and tested: the test asks to trust the host key next.
async function testSftpProfile(page, sshd, name) {
  await page.click('[data-test="remote-btn"]')
  await page.waitForSelector('[data-test="remote-modal"]')
  await page.fill('[data-test="remote-name"]', name)
  await page.fill('[data-test="remote-host"]', '127.0.0.1')
  await page.fill('[data-test="remote-port"]', String(sshd.port))
  await page.fill('[data-test="remote-user"]', sshd.user)
  await page.fill('[data-test="remote-base"]', join(sshd.dir, 'share'))
  await page.fill('[data-test="remote-key"]', join(sshd.dir, 'id_client'))
  await page.fill('[data-test="remote-passphrase"]', 'e2e-passphrase')
  await page.click('[data-test="remote-test"]')
}

nativeCases.push({
  name: 'native: remote SFTP profile trusted, pinned, tested and saved; mismatch and reset',
  async run({ page, shot, native }) {
    const sshd = await startSshd()
    try {
      await testSftpProfile(page, sshd, 'Loopback SFTP')
      await page.waitForSelector('.pv-app-dialog')
      const message = await page.textContent('.pv-dialog-message')
      assert.ok(message.includes(sshd.fp), message)
      assert.ok(message.includes(`127.0.0.1:${sshd.port}`), message)
      await shot('native-remote-trust')
      await page.click('.pv-app-dialog [data-act="confirm"]')
      assert.match(await lastToast(page, 'success'), /SFTP connected \(1 entry in the current folder\)/)
      assert.equal(await page.inputValue('[data-test="remote-fingerprint"]'), sshd.fp)
      const [saved] = await invoke(page, 'list_remote_profiles_cmd')
      assert.equal(saved.hostFingerprint, sshd.fp)
      assert.ok(saved.id.startsWith('rem-'))
      assert.equal(saved.hasSecret, true)
      await page.waitForSelector('[data-test="remote-item"].active')
      await shot('native-remote-saved')

      // A changed pin is refused and left as it is; after a reset the trust question returns.
      await dismissToasts(page)
      await page.fill('[data-test="remote-fingerprint"]', 'SHA256:' + 'A'.repeat(43))
      await page.click('[data-test="remote-test"]')
      assert.match(await lastToast(page, 'error'), /(SECURITY WARNING: Host key for|安全警告：) ?127\.0\.0\.1:\d+ \(ssh-ed25519\)/)
      assert.equal(await page.inputValue('[data-test="remote-fingerprint"]'), 'SHA256:' + 'A'.repeat(43))
      await shot('native-remote-mismatch')
      await page.click('[data-test="remote-reset-fp"]')
      await dismissToasts(page)
      await page.click('[data-test="remote-test"]')
      await page.waitForSelector('.pv-app-dialog')
      await page.click('.pv-app-dialog [data-act="confirm"]')
      assert.match(await lastToast(page, 'success'), /SFTP connected/)

      // The passphrase lives in the keyring: nowhere in the workspace, no fallback file.
      const files = filesUnder(native.dataDir)
      assert.ok(!files.some((f) => f.includes('/.vault/')), files.join(' '))
      for (const f of files) assert.ok(!readFileSync(f).includes('e2e-passphrase'), f)
      assert.ok(files.some((f) => f.endsWith('remote_profiles.json')))
    } finally {
      sshd.stop()
    }
  },
})

// A right side on the server: its delete is asked and reported as permanent, and the file is gone from the server,
// not moved into any Trash.
nativeCases.push({
  name: 'native: deleting a remote item in the folder compare is permanent in the dialog, the toast and on the server',
  async run({ page, shot, native }) {
    const sshd = await startSshd()
    try {
      mkdirSync(join(sshd.dir, 'share', 'cmp'))
      writeFileSync(join(sshd.dir, 'share', 'cmp', 'gone.txt'), 'remote only\n')
      writeFileSync(join(sshd.dir, 'share', 'cmp', 'same.txt'), 'same\n')
      const local = join(native.home, 'remote-delete')
      mkdirSync(local, { recursive: true })
      writeFileSync(join(local, 'same.txt'), 'same\n')
      await testSftpProfile(page, sshd, 'Delete SFTP')
      await page.waitForSelector('.pv-app-dialog')
      await page.click('.pv-app-dialog [data-act="confirm"]')
      assert.match(await lastToast(page, 'success'), /SFTP connected/)
      const profile = (await invoke(page, 'list_remote_profiles_cmd')).find((x) => x.name === 'Delete SFTP')
      await page.click('[data-test="remote-close"]')
      await dismissToasts(page)

      await page.click('.pv-topbar-mid [data-kind="folderCompare"]')
      const view = page.locator('.pv-view:visible [data-test="fc-view"]')
      await view.waitFor()
      await view.locator('[data-test="fc-left"]').fill(local)
      await view.locator('[data-test="fc-right"]').fill(`remote://${profile.id}/cmp`)
      await view.locator('[data-test="fc-compare"]').click()
      const row = view.locator('[data-test="fc-row"][data-rel="gone.txt"]')
      await row.waitFor()
      await row.click({ button: 'right', position: { x: 40, y: 14 } })
      const item = page.locator('[data-test="fc-menu"] .fc-menu-item', { hasText: 'Delete Right' }).first()
      assert.equal((await item.textContent()).trim(), 'Delete Right')
      await item.click()
      const dlg = page.locator('.pv-app-dialog')
      await dlg.waitFor()
      const message = await dlg.locator('.pv-dialog-message').textContent()
      assert.match(message, /^Permanently delete 1 selected right remote item\(s\)\? \(The server has no Trash; this cannot be undone\)/)
      assert.ok(message.includes(`remote://${profile.id}/cmp/gone.txt`), message)
      await shot('native-remote-delete-confirm')
      await dlg.locator('[data-act="confirm"]').click()
      assert.equal(await lastToast(page, 'success'), 'Deleted 1 item(s) permanently')
      assert.equal(existsSync(join(sshd.dir, 'share', 'cmp', 'gone.txt')), false)
      assert.ok(existsSync(join(sshd.dir, 'share', 'cmp', 'same.txt')))
      // Not in the program's Trash either.
      assert.equal(existsSync(join(native.home, 'data', 'Trash', 'files', 'gone.txt')), false)
    } finally {
      sshd.stop()
    }
  },
})
