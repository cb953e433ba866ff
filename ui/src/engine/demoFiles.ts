// The demo workspace of hosts without the native side.
import { exportUnifiedPatchWeb } from './textDiff'

const enc = (s: string) => new TextEncoder().encode(s)

const README_10 = '# Paravonix Demo Release\n\nVersion: 1.0\n\n- Folder compare\n- Text compare\n'
const README_11 = '# Paravonix Demo Release\n\nVersion: 1.1\n\n- Folder compare\n- Text compare\n- HarmonyOS bridge\n'
const README_HOTFIX = '# Paravonix Demo Release\n\nVersion: 1.0.1 (hotfix)\n\n- Folder compare\n- Text compare\n'
const TOML_10 = '[server]\nhost = "127.0.0.1"\nport = 8080\nworkers = 4\ntimeout = 30\n'
const TOML_11 = '[server]\nhost = "127.0.0.1"\nport = 9090\nworkers = 8\ntimeout = 45\nkeep_alive = true\n'
const TOML_HOTFIX = '[server]\nhost = "0.0.0.0"\nport = 8080\nworkers = 4\ntimeout = 30\n'
const COMMON = 'export const RETRY_COUNT = 3\n\nexport function retry<T>(fn: () => T): T {\n  return fn()\n}\n'
const COMMON_HOTFIX = COMMON.replace('RETRY_COUNT = 3', 'RETRY_COUNT = 5')
const LEGACY = 'export function legacyAdapter(input: string): string {\n  return input.trim()\n}\n'
const HARMONY = 'export function harmonyBridge(): boolean {\n  return typeof window !== "undefined"\n}\n'
const HOTFIX = 'export const HOTFIX = "1.0.1"\n'
const SERVICE_1 = `import { fetchJson } from './http'

export interface User {
  id: number
  name: string
}

export async function loadUser(id: number): Promise<User> {
  const data = await fetchJson(\`/api/users/\${id}\`)
  return { id: data.id, name: data.name }
}

export function greet(user: User): string {
  return 'Hello, ' + user.name
}
`
const SERVICE_2 = `import { fetchJson } from './http'

export interface User {
  id: number
  name: string
  email?: string
}

export async function loadUser(id: number, signal?: AbortSignal): Promise<User> {
  const data = await fetchJson(\`/api/users/\${id}\`, { signal })
  return { id: data.id, name: data.name, email: data.email }
}

export function greet(user: User): string {
  return \`Hello, \${user.name}!\`
}
`
const MERGE_BASE = '{\n  "name": "paravonix",\n  "version": "1.0.0",\n  "theme": "light",\n  "fontSize": 13,\n  "autoSave": false\n}\n'
const MERGE_LEFT = '{\n  "name": "paravonix",\n  "version": "1.1.0",\n  "theme": "dark",\n  "fontSize": 13,\n  "autoSave": false\n}\n'
const MERGE_RIGHT = '{\n  "name": "paravonix",\n  "version": "1.0.0",\n  "theme": "solarized",\n  "fontSize": 13,\n  "autoSave": true\n}\n'
const PRICING_Q3 = 'SKU,Product,Category,Price,Stock,Region\nA-100,Desk Lamp,Home,19.90,120,EU\nA-101,Office Chair,Office,149.00,35,EU\nB-200,USB Hub,Electronics,24.50,300,US\nB-201,Monitor Arm,Office,59.00,80,US\nC-300,Notebook,Stationery,3.20,1000,APAC\n'
const PRICING_Q4 = 'SKU,Product,Category,Price,Stock,Region\nB-200,USB Hub,Electronics,22.00,280,US\nA-100,Desk Lamp,Home,19.90,95,EU\nA-101,Office Chair,Office,139.00,35,EU\nC-300,Notebook,Stationery,3.20,1000,APAC\nD-400,Webcam,Electronics,45.00,60,US\n'

function firmware(v2: boolean): Uint8Array {
  const out = new Uint8Array(v2 ? 266 : 256)
  out.set(enc('PVIFF'), 0)
  out.set([0, 1, 0], 5)
  out.set(enc('HEADER_V1_2026'), 8)
  for (let i = 24; i < 240; i++) out[i] = (3 * i + 7) % 256
  out.set([0xde, 0xad, 0xbe, 0xef], 240)
  out.set(enc('END_OF_IMAGE'), 244)
  if (v2) {
    out[6] = 0x02
    out[16] = 0x32
    out[48] = 0xff
    out[49] = 0xfe
    out[96] = 0x42
    out.set(enc('_SIGNED_OK'), 256)
  }
  return out
}

/** Path, bytes and the modification-time offset (ms) from the seeding time. */
export function seedDemoFiles(): [string, Uint8Array, number][] {
  const t: [string, string | Uint8Array, number][] = [
    ['demo://release-v1.0/README.md', README_10, -60000],
    ['demo://release-v1.1/README.md', README_11, 0],
    ['demo://release-v1.0/config/app.toml', TOML_10, -60000],
    ['demo://release-v1.1/config/app.toml', TOML_11, 0],
    ['demo://release-v1.0/src/common.ts', COMMON, -60000],
    ['demo://release-v1.1/src/common.ts', COMMON, -60000],
    ['demo://release-v1.0/src/legacy_adapter.ts', LEGACY, -60000],
    ['demo://release-v1.1/src/harmony_bridge.ts', HARMONY, 0],
    ['demo://release-v1.0-hotfix/README.md', README_HOTFIX, -30000],
    ['demo://release-v1.0-hotfix/config/app.toml', TOML_HOTFIX, -30000],
    ['demo://release-v1.0-hotfix/src/common.ts', COMMON_HOTFIX, -30000],
    ['demo://release-v1.0-hotfix/src/legacy_adapter.ts', LEGACY, -60000],
    ['demo://release-v1.0-hotfix/src/hotfix_patch.ts', HOTFIX, -15000],
    ['demo://text/service_v1.ts', SERVICE_1, 0],
    ['demo://text/service_v2.ts', SERVICE_2, 0],
    ['demo://merge/config.base.json', MERGE_BASE, 0],
    ['demo://merge/config.left.json', MERGE_LEFT, 0],
    ['demo://merge/config.right.json', MERGE_RIGHT, 0],
    ['demo://table/pricing_q3.csv', PRICING_Q3, 0],
    ['demo://table/pricing_q4.csv', PRICING_Q4, 0],
    ['demo://hex/firmware_v1.bin', firmware(false), 0],
    ['demo://hex/firmware_v2.bin', firmware(true), 0],
    ['demo://patch/service.patch', exportUnifiedPatchWeb('a/service.ts', 'b/service.ts', SERVICE_1, SERVICE_2), 0],
  ]
  return t.map(([p, c, o]) => [p, typeof c === 'string' ? enc(c) : c, o])
}

export function demoPaths(): Record<string, string> {
  return {
    folderLeft: 'demo://release-v1.0', folderRight: 'demo://release-v1.1',
    textLeft: 'demo://text/service_v1.ts', textRight: 'demo://text/service_v2.ts',
    mergeLeft: 'demo://merge/config.left.json', mergeBase: 'demo://merge/config.base.json', mergeRight: 'demo://merge/config.right.json',
    mergeOutput: 'demo://merge/config.merged.json',
    tableLeft: 'demo://table/pricing_q3.csv', tableRight: 'demo://table/pricing_q4.csv',
    hexLeft: 'demo://hex/firmware_v1.bin', hexRight: 'demo://hex/firmware_v2.bin',
    imageLeft: 'demo://images/ui_before.png', imageRight: 'demo://images/ui_after.png',
    gitRepo: 'demo://git/paravonix-demo',
  }
}
