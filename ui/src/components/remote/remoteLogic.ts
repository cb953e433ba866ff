// The connection dialog's rules as plain functions: new forms, protocol defaults and the host-key markers.
import { isDesktopHost, invokeCommand } from '../../core/host'

export type RemoteProtocol = 'ftp' | 'ftps' | 'sftp' | 'webdav' | 's3'

export interface RemoteProfile {
  id: string
  name: string
  protocol: RemoteProtocol
  host: string
  port: number
  username: string
  basePath: string
  bucket: string
  region: string
  useTls: boolean
  pathStyle: boolean
  privateKeyPath: string
  hostFingerprint: string
  hasSecret: boolean
}

export interface RemoteSecret { password: string; privateKeyPassphrase: string; sessionToken: string }

export interface RemoteTestResult { ok: boolean; protocol: RemoteProtocol; summary: string; sampleEntries: number }

export const protocolOptions: ReadonlyArray<{ value: RemoteProtocol; label: string }> = [
  { value: 'sftp', label: 'SFTP (SSH)' },
  { value: 'webdav', label: 'WebDAV (HTTP/HTTPS)' },
  { value: 's3', label: 'S3 / OSS / COS / MinIO' },
  { value: 'ftps', label: 'FTPS (Explicit TLS)' },
  { value: 'ftp', label: 'FTP' },
]

export function newProfile(): RemoteProfile {
  return {
    id: '', name: '', protocol: 'sftp', host: '', port: 22, username: '', basePath: '', bucket: '', region: 'us-east-1',
    useTls: true, pathStyle: true, privateKeyPath: '', hostFingerprint: '', hasSecret: false,
  }
}

export function emptySecret(): RemoteSecret {
  return { password: '', privateKeyPassphrase: '', sessionToken: '' }
}

export function protocolDefaults(p: RemoteProtocol): { port: number; useTls: boolean } {
  switch (p) {
    case 'ftp': return { port: 21, useTls: false }
    case 'ftps': return { port: 21, useTls: true }
    case 'sftp': return { port: 22, useTls: true }
    default: return { port: 443, useTls: true }
  }
}

export function remoteUri(id: string): string {
  return `remote://${id}`
}

export function itemTarget(p: RemoteProfile): string {
  return `remote://${p.id} · ${p.protocol === 's3' ? p.bucket : p.host}`
}

export interface UntrustedMarker { host: string; port: string; algorithm: string; fingerprint: string }
export interface MismatchMarker { host: string; port: string; algorithm: string; expected: string; received: string }

const field = '([^|\\]]+)'
const untrustedRe = new RegExp(`\\[PARAVONIX_SFTP_UNTRUSTED_HOST\\|${field}\\|${field}\\|${field}\\|${field}\\]`)
const mismatchRe = new RegExp(`\\[PARAVONIX_SFTP_HOST_KEY_MISMATCH\\|${field}\\|${field}\\|${field}\\|${field}\\|${field}\\]`)

export function parseUntrusted(text: string): UntrustedMarker | null {
  const m = untrustedRe.exec(text)
  return m ? { host: m[1], port: m[2], algorithm: m[3], fingerprint: m[4] } : null
}

export function parseMismatch(text: string): MismatchMarker | null {
  const m = mismatchRe.exec(text)
  return m ? { host: m[1], port: m[2], algorithm: m[3], expected: m[4], received: m[5] } : null
}

export function trustMessage(m: UntrustedMarker, zh: boolean): string {
  return zh
    ? `首次连接 SFTP 主机 ${m.host}:${m.port}，请向服务器管理员核对主机密钥指纹：\n\n算法：${m.algorithm}\n指纹：${m.fingerprint}\n\n确认信任并记住此主机指纹吗？`
    : `First connection to SFTP host ${m.host}:${m.port}. Please verify the server host key fingerprint:\n\nAlgorithm: ${m.algorithm}\nFingerprint: ${m.fingerprint}\n\nTrust and pin this host key fingerprint?`
}

export function mismatchMessage(m: MismatchMarker, zh: boolean): string {
  return zh
    ? `安全警告：${m.host}:${m.port} (${m.algorithm}) 主机指纹已变更！已保存：${m.expected}，实际：${m.received}。为防范中间人攻击已拒绝连接；如确认服务器已重装，请先在下方重置指纹。`
    : `SECURITY WARNING: Host key for ${m.host}:${m.port} (${m.algorithm}) CHANGED! Expected ${m.expected}, got ${m.received}. Connection blocked to prevent MITM; reset the pinned fingerprint below only if the server was legitimately rebuilt.`
}

// ---- the commands, with the answers of hosts that have no remote access

const desktopOnly = '远程对比仅在桌面端提供 / Remote compare is available on Desktop only'

export async function listRemoteProfiles(): Promise<RemoteProfile[]> {
  return isDesktopHost() ? invokeCommand('list_remote_profiles_cmd') : []
}

export async function saveRemoteProfile(profile: RemoteProfile, secret: RemoteSecret | null): Promise<RemoteProfile> {
  if (!isDesktopHost()) throw new Error(desktopOnly)
  return invokeCommand('save_remote_profile_cmd', { profile, secret })
}

export async function testRemoteProfile(profile: RemoteProfile, secret: RemoteSecret | null): Promise<RemoteTestResult> {
  if (!isDesktopHost()) throw new Error(desktopOnly)
  return invokeCommand('test_remote_profile_cmd', { profile, secret })
}

export async function deleteRemoteProfile(id: string): Promise<boolean> {
  return isDesktopHost() ? invokeCommand('delete_remote_profile_cmd', { id }) : false
}
