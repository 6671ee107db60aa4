import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { md5Hex } from '@/lib/md5';
import {
  computeDeviceIdentity,
  normaliseEventId,
  resetTrackingForTests,
  track,
} from '@/lib/tracking';
import { installFakeBridge, type FakeBridge } from '@/testing/fake-bridge';

let bridge: FakeBridge;

const adapter = (type: string, mac: string) => ({
  id: type,
  name: type,
  type,
  ip: '10.0.0.2',
  mac,
  status: 'connected',
});

beforeEach(() => {
  localStorage.clear();
  resetTrackingForTests();
  bridge = installFakeBridge()
    .answer('plugin:os|os_type', 'windows')
    .answer('plugin:os|version', '10.0.19045')
    .answer('plugin:os|arch', 'x86_64')
    .answer('plugin:app|identifier', 'tv.zuno.velmora.cast.pc')
    .answer('log_message', null)
    .answer('get_local_mac_address', '');
});

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('device identity', () => {
  it('md5 matches known digests', () => {
    expect(md5Hex('')).toBe('d41d8cd98f00b204e9800998ecf8427e');
    expect(md5Hex('The quick brown fox jumps over the lazy dog')).toBe(
      '9e107d9d372bb6826bd81d3542a419d6',
    );
  });

  it('a Wi-Fi-only machine uses the Wi-Fi address everywhere, anchored for good', async () => {
    bridge.answer('get_network_adapters', [adapter('wifi', 'AA:BB:CC:00:11:22')]);
    const first = await computeDeviceIdentity();
    expect(first).toMatchObject({
      mac: 'aa:bb:cc:00:11:22',
      ovMac: 'aa:bb:cc:00:11:22',
      ovWifiMac: 'aa:bb:cc:00:11:22',
      dnum: md5Hex('aabbcc001122').toUpperCase(),
      clientType: 'Desktop_windows_10.0.19045_x86_64',
    });
    bridge.answer('get_network_adapters', [adapter('ethernet', '11:22:33:44:55:66')]);
    expect((await computeDeviceIdentity()).dnum).toBe(first.dnum);
  });

  it('without any MAC the stored random identifier stands in', async () => {
    bridge.answer('get_network_adapters', [adapter('ethernet', '00:00:00:00:00:00')]);
    const identity = await computeDeviceIdentity();
    const stored = localStorage.getItem('device_uuid')!;
    expect(stored).toMatch(/^[0-9a-f]{12}$/);
    expect(identity.mac).toBe(stored);
    expect(localStorage.getItem('stable_mac_anchor')).toBe(stored);
  });
});

describe('sending', () => {
  const logLines = () => bridge.callsOf('log_message').map((args) => String(args.msg));

  it('logs without the secret and reports a backend error code', async () => {
    bridge.answer('get_network_adapters', [adapter('ethernet', '11:22:33:44:55:66')]);
    const fetchMock = vi.fn(
      async (_url: string, _init: RequestInit) =>
        new Response(JSON.stringify({ code: 1 }), { status: 200 }),
    );
    vi.stubGlobal('fetch', fetchMock);
    await track('ov_active', { channel_id: 'official' });
    const [, init] = fetchMock.mock.calls[0] as unknown as [string, RequestInit];
    const body = JSON.parse(String(init.body));
    expect(body.data).toMatchObject({
      channel_id: 'official',
      ov_mac: '11:22:33:44:55:66',
      ov_chcode: 'official',
    });
    expect(body.developer.secretkey).toMatch(/^[0-9a-f]{32}$/);
    expect(logLines().some((line) => line.includes(body.developer.secretkey))).toBe(false);
    expect(logLines().at(-1)).toBe('[Tracker] Failed ov_active (Backend Error): {"code":1}');
  });

  it('an unreachable service leaves one error line and never throws', async () => {
    bridge.answer('get_network_adapters', []);
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => Promise.reject(new TypeError('Failed to fetch'))),
    );
    await expect(track('ov_open', {})).resolves.toBeUndefined();
    expect(bridge.callsOf('log_message').at(-1)).toEqual({
      msg: '[Tracker] Exception sending ov_open: TypeError: Failed to fetch',
      level: 'error',
    });
  });
});

describe('event ids', () => {
  it.each([
    ['CAST_START', 'VELMORA_PC_CAST_START'],
    [' cast_fail ', 'VELMORA_PC_CAST_FAIL'],
    ['velmora_pc_cast_success', 'VELMORA_PC_CAST_SUCCESS'],
    ['', 'VELMORA_PC'],
    ['   ', 'VELMORA_PC'],
  ])('%j becomes %s', (id, normalised) => {
    expect(normaliseEventId(id)).toBe(normalised);
  });
});
