import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import RemoteConnectModal from '../src/components/remote/RemoteConnectModal.vue'
import { currentDialog } from '../src/core/dialogs'
import {
  listRemoteProfiles, mismatchMessage, newProfile, parseMismatch, parseUntrusted, protocolDefaults, saveRemoteProfile,
  trustMessage,
} from '../src/components/remote/remoteLogic'

type W = Record<string, unknown>
afterEach(() => {
  delete (window as unknown as W).__PARAVONIX_INTERNALS__
})

const untrusted = '[PARAVONIX_SFTP_UNTRUSTED_HOST|10.0.0.5|2222|ssh-ed25519|SHA256:abc+/x] 首次连接 ... / First connection ...'
const mismatch = '[PARAVONIX_SFTP_HOST_KEY_MISMATCH|h|22|ssh-rsa|SHA256:old|SHA256:new] 安全警告 ...'

describe('remote dialog rules', () => {
  it('starts a new SFTP form and sets ports by protocol', () => {
    expect(newProfile()).toMatchObject({ protocol: 'sftp', port: 22, region: 'us-east-1', useTls: true, pathStyle: true, hasSecret: false, id: '' })
    expect(protocolDefaults('ftp')).toEqual({ port: 21, useTls: false })
    expect(protocolDefaults('ftps')).toEqual({ port: 21, useTls: true })
    expect(protocolDefaults('s3')).toEqual({ port: 443, useTls: true })
    expect(protocolDefaults('webdav')).toEqual({ port: 443, useTls: true })
  })

  it('reads the host-key markers and nothing else', () => {
    expect(parseUntrusted(untrusted)).toEqual({ host: '10.0.0.5', port: '2222', algorithm: 'ssh-ed25519', fingerprint: 'SHA256:abc+/x' })
    expect(parseUntrusted('[PARAVONIX_SFTP_UNTRUSTED_HOST|h|22|alg]')).toBeNull()
    expect(parseUntrusted('[PARAVONIX_SFTP_UNTRUSTED_HOST|h||a|b]')).toBeNull()
    expect(parseMismatch(mismatch)).toEqual({ host: 'h', port: '22', algorithm: 'ssh-rsa', expected: 'SHA256:old', received: 'SHA256:new' })
    expect(parseMismatch(untrusted)).toBeNull()
    expect(trustMessage(parseUntrusted(untrusted)!, false).split('\n')).toEqual([
      'First connection to SFTP host 10.0.0.5:2222. Please verify the server host key fingerprint:', '',
      'Algorithm: ssh-ed25519', 'Fingerprint: SHA256:abc+/x', '', 'Trust and pin this host key fingerprint?'])
    expect(mismatchMessage(parseMismatch(mismatch)!, true)).toContain('已保存：SHA256:old，实际：SHA256:new')
  })

  it('answers outside the desktop window without a native side', async () => {
    expect(await listRemoteProfiles()).toEqual([])
    await expect(saveRemoteProfile(newProfile(), null)).rejects.toThrow('远程对比仅在桌面端提供 / Remote compare is available on Desktop only')
  })
})

// Mounting compiles and renders components: seconds, not milliseconds, on a busy machine.
describe('RemoteConnectModal', { timeout: 30_000 }, () => {
  function desktop(handler: (name: string, args: Record<string, unknown>) => unknown) {
    const invoke = vi.fn(async (name: string, args: Record<string, unknown>) => handler(name, args))
    ;(window as unknown as W).__PARAVONIX_INTERNALS__ = { invoke, key: 'K' }
    return invoke
  }

  it('trusts an unknown host, pins and saves a named profile, and tests again', async () => {
    let pinned = ''
    const invoke = desktop((name, args) => {
      const profile = args.profile as Record<string, unknown>
      if (name === 'list_remote_profiles_cmd') return []
      if (name === 'test_remote_profile_cmd') {
        if (!profile.hostFingerprint) throw untrusted
        return { ok: true, protocol: 'sftp', summary: 'SFTP 连接成功（当前目录 3 项） / SFTP connected (3 entries in the current folder)', sampleEntries: 3 }
      }
      if (name === 'save_remote_profile_cmd') {
        pinned = String(profile.hostFingerprint)
        return { ...profile, id: 'rem-0123456789', hasSecret: false }
      }
      throw new Error('unexpected ' + name)
    })
    const w = mount(RemoteConnectModal, { props: { open: true } })
    await flushPromises()
    await w.find('[data-test=remote-name]').setValue('Prod')
    await w.find('[data-test=remote-host]').setValue('10.0.0.5')
    await w.find('[data-test=remote-test]').trigger('click')
    await flushPromises()
    expect(currentDialog.value?.title).toBe('Verify SFTP Host Key Fingerprint')
    currentDialog.value!.settle(true)
    await flushPromises()
    expect(pinned).toBe('SHA256:abc+/x')
    expect((w.find('[data-test=remote-fingerprint]').element as HTMLInputElement).value).toBe('SHA256:abc+/x')
    expect(w.emitted('notify')?.at(-1)).toEqual(['SFTP 连接成功（当前目录 3 项） / SFTP connected (3 entries in the current folder)', 'success'])
    expect(invoke.mock.calls.filter((c) => c[0] === 'test_remote_profile_cmd')).toHaveLength(2)
  })

  it('warns on a changed key without touching the pin; declining trust only informs', async () => {
    let answer = mismatch
    desktop((name) => {
      if (name === 'list_remote_profiles_cmd') return []
      throw answer
    })
    const w = mount(RemoteConnectModal, { props: { open: true } })
    await flushPromises()
    await w.find('[data-test=remote-fingerprint]').setValue('SHA256:old')
    await w.find('[data-test=remote-test]').trigger('click')
    await flushPromises()
    const [msg, kind] = w.emitted('notify')!.at(-1) as [string, string]
    expect(kind).toBe('error')
    expect(msg).toContain('SECURITY WARNING: Host key for h:22 (ssh-rsa) CHANGED!')
    expect((w.find('[data-test=remote-fingerprint]').element as HTMLInputElement).value).toBe('SHA256:old')
    await w.find('[data-test=remote-reset-fp]').trigger('click')
    expect((w.find('[data-test=remote-fingerprint]').element as HTMLInputElement).value).toBe('')
    answer = untrusted
    await w.find('[data-test=remote-test]').trigger('click')
    await flushPromises()
    currentDialog.value!.settle(false)
    await flushPromises()
    expect(w.emitted('notify')!.at(-1)).toEqual(['Connection cancelled (untrusted SFTP host key)', 'info'])
  })

  it('switches protocol fields, deletes the shown profile and opens compares with the remote on either side', async () => {
    const item = { ...newProfile(), id: 'abc', name: 'Box', host: 'h' }
    const invoke = desktop((name) => {
      if (name === 'list_remote_profiles_cmd') return [item]
      if (name === 'delete_remote_profile_cmd') return true
      if (name === 'pick_folder_cmd') return '/local'
      return null
    })
    const w = mount(RemoteConnectModal, { props: { open: true } })
    await flushPromises()
    expect(w.find('[data-test=remote-item] code').text()).toBe('remote://abc · h')
    await w.find('[data-test=remote-protocol]').setValue('s3')
    expect((w.find('[data-test=remote-port]').element as HTMLInputElement).value).toBe('443')
    expect(w.find('[data-test=remote-bucket]').exists()).toBe(true)
    await w.find('[data-test=remote-protocol]').setValue('ftp')
    expect((w.find('[data-test=remote-port]').element as HTMLInputElement).value).toBe('21')
    expect(w.find('[data-test=remote-tls]').exists()).toBe(false)
    await w.find('[data-test=remote-item]').trigger('click')
    await w.find('[data-test=remote-delete]').trigger('click')
    await flushPromises()
    expect(invoke).toHaveBeenCalledWith('delete_remote_profile_cmd', { id: 'abc' }, 'K')
    expect((w.find('[data-test=remote-name]').element as HTMLInputElement).value).toBe('')
    await w.find('[data-test=remote-cmp-right]').trigger('click')
    await flushPromises()
    expect(w.emitted('open-remote-compare')!.at(-1)).toEqual(['remote://abc', '/local'])
    await w.find('[data-test=remote-cmp-left]').trigger('click')
    await flushPromises()
    expect(w.emitted('open-remote-compare')!.at(-1)).toEqual(['/local', 'remote://abc'])
  })
})
