// Starts the real program with its loopback test bridge under a private Xvfb display and workspace.
import { spawn, execFileSync } from 'node:child_process'
import { mkdtempSync, mkdirSync, writeFileSync, existsSync, readFileSync, rmSync, chmodSync, openSync, closeSync, copyFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, dirname } from 'node:path'
import { fileURLToPath } from 'node:url'

// The keyring daemon owns the Secret Service name a moment after --unlock returns; a program asking before that
// gets a second, bus-activated daemon racing the first over the same keyring file.
const KEYRING_READY = 'i=0; until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true || [ $i -ge 600 ]; do i=$((i+1)); sleep 0.1; done; '

const outDir = join(dirname(fileURLToPath(import.meta.url)), 'out')
let started = 0

const has = (tool) => {
  try {
    execFileSync('sh', ['-c', `command -v ${tool}`], { stdio: 'ignore' })
    return true
  } catch {
    return false
  }
}

export function nativeUnavailable(bin) {
  if (!bin || !existsSync(bin)) return `no program at ${bin || '(unset)'}`
  for (const tool of ['Xvfb', 'dbus-run-session']) if (!has(tool)) return `${tool} is missing`
  return null
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

// A private X server; its display number comes back on a pipe once it listens.
export async function startXvfb(screen = '1440x900x24') {
  const proc = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', screen, '-nolisten', 'tcp'], { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] })
  const display = await new Promise((resolve, reject) => {
    let buf = ''
    proc.stdio[3].on('data', (d) => {
      buf += d
      if (buf.includes('\n')) resolve(buf.trim())
    })
    proc.on('exit', () => reject(new Error('Xvfb exited')))
    setTimeout(() => reject(new Error('Xvfb did not start')), 10000)
  }).catch((e) => { proc.kill('SIGTERM'); throw e })
  return { display, stop: () => { try { proc.kill('SIGTERM') } catch { /* already gone */ } } }
}

// The real window, with its own workspace under `home`, on a fresh X server.
export async function openWindow(bin, args, home, screen = undefined) {
  const run = join(home, 'run')
  mkdirSync(run, { recursive: true, mode: 0o700 })
  chmodSync(run, 0o700)
  const xvfb = await startXvfb(screen)
  const env = {
    PATH: process.env.PATH, HOME: home, DISPLAY: `:${xvfb.display}`, XDG_DATA_HOME: join(home, 'data'), XDG_CONFIG_HOME: join(home, 'config'),
    XDG_CACHE_HOME: join(home, 'cache'), XDG_RUNTIME_DIR: run, LANG: 'C.UTF-8', NO_AT_BRIDGE: '1',
  }
  const app = spawn('dbus-run-session', ['--', bin, ...args], { env, stdio: 'ignore', detached: true })
  return {
    display: xvfb.display,
    stop: () => {
      try { process.kill(-app.pid, 'SIGTERM') } catch { /* already gone */ }
      xvfb.stop()
    },
  }
}

// A picture of the whole screen; returns how many colours it holds (0 when it could not be taken).
export function shootWindow(display, path) {
  try {
    execFileSync('import', ['-display', `:${display}`, '-window', 'root', path], { stdio: 'ignore', timeout: 10000 })
    return Number(execFileSync('identify', ['-format', '%k', path], { timeout: 10000 }).toString())
  } catch {
    return 0
  }
}

// Whether the program can be started as nobody: root reads every file, so only nobody sees a folder at mode 000.
export function nobodyUnavailable() {
  if (typeof process.getuid !== 'function' || process.getuid() !== 0) return 'not running as root'
  return has('setpriv') ? null : 'setpriv is missing'
}

// A copy of the program (with the window module it loads from beside itself) in `home`, for a run as nobody: the
// checkout it was built in may lie in a folder only root can enter.
export function programForNobody(bin, home) {
  const dir = join(home, 'bin')
  mkdirSync(dir, { recursive: true })
  for (const name of ['paravonix', 'paravonix-desktop.so', 'paravonix-pdf-text']) {
    const from = join(dirname(bin), name)
    if (existsSync(from)) {
      copyFileSync(from, join(dir, name))
      chmodSync(join(dir, name), 0o755)
    }
  }
  return join(dir, 'paravonix')
}

// `asNobody`: the program runs as nobody, in a home that nobody owns (`prepare` fills it first).
export async function startNative(bin, policy, extraEnv = {}, args = [], { asNobody = false, prepare = null } = {}) {
  const home = mkdtempSync(join(tmpdir(), 'pv-ui-native-'))
  const run = join(home, 'run')
  mkdirSync(run, { mode: 0o700 })
  chmodSync(run, 0o700)
  const policyPath = join(home, 'policy.json')
  writeFileSync(policyPath, JSON.stringify(policy, null, 2))
  const bridgeFile = join(run, 'bridge.json')

  const xvfb = await startXvfb()
  const display = xvfb.display
  const env = {
    PATH: process.env.PATH, HOME: home, DISPLAY: `:${display}`, XDG_DATA_HOME: join(home, 'data'), XDG_CONFIG_HOME: join(home, 'config'),
    XDG_CACHE_HOME: join(home, 'cache'), XDG_RUNTIME_DIR: run, PARAVONIX_POLICY_PATH: policyPath, PARAVONIX_TEST_BRIDGE_FILE: bridgeFile,
    LANG: 'C.UTF-8', NO_AT_BRIDGE: '1', ...extraEnv,
  }
  // A keyring unlocked for the session, as a desktop login leaves it.
  // The program's own messages go to a log beside the screenshots: a failed case can show them.
  mkdirSync(outDir, { recursive: true })
  const logPath = join(outDir, `native-${process.pid}-${++started}.log`)
  const log = openSync(logPath, 'w')
  if (asNobody) bin = programForNobody(bin, home)
  const session = ['dbus-run-session', '--', 'sh', '-c', 'printf pv | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; ' + KEYRING_READY + 'exec "$0" "$@"', bin, ...args]
  if (prepare) prepare(home)
  if (asNobody) {
    chmodSync(home, 0o755)
    execFileSync('chown', ['-R', '65534:65534', home])
    session.unshift('setpriv', '--reuid=65534', '--regid=65534', '--clear-groups')
  }
  const app = spawn(session[0], session.slice(1), { env, stdio: ['ignore', log, log], detached: true })
  closeSync(log)
  for (let i = 0; i < 300 && !existsSync(bridgeFile); i++) await sleep(50)
  if (!existsSync(bridgeFile)) {
    stop()
    throw new Error('the program did not announce its test bridge')
  }
  await sleep(100)
  const { port, key } = JSON.parse(readFileSync(bridgeFile, 'utf8'))
  function stop() {
    try { process.kill(-app.pid, 'SIGTERM') } catch { /* already gone */ }
    xvfb.stop()
    rmSync(home, { recursive: true, force: true })
  }
  return { url: `http://127.0.0.1:${port}/index.html#key=${encodeURIComponent(key)}`, home, dataDir: join(home, 'data', 'paravonix'), logPath, stop }
}
