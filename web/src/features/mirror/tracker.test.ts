import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { resetMirrorLogForTests } from '@/features/mirror/mirror-log';
import { mirrorStore, patchMirror, resetMirrorStoreForTests } from '@/features/mirror/store';
import {
  connectDevice,
  reResolveDevice,
  restoreDevice,
  startHeartbeat,
} from '@/features/mirror/tracker';
import type { DeviceRecord, DiscoveredDevice } from '@/features/mirror/types/device';
import { toastStore } from '@/lib/ui/notify';
import { installFakeBridge, type FakeBridge } from '@/testing/fake-bridge';

let bridge: FakeBridge;

const device = (patch: Partial<DeviceRecord> = {}): DeviceRecord => ({
  id: 'remote-192.168.1.50',
  name: '客厅电视',
  ip: '192.168.1.50',
  model: 'TV',
  status: 'online',
  deviceId: null,
  raw: { ip: '192.168.1.50' },
  ...patch,
});

const found = (ip: string, patch: Partial<DiscoveredDevice> = {}): DiscoveredDevice => ({
  id: `tv-${ip}`,
  name: `电视 ${ip}`,
  ip,
  port: 5990,
  device_type: 'tv',
  ...patch,
});

const logged = () => bridge.callsOf('log_message').map((a) => String(a.msg));
const toasts = () => toastStore.get().map((t) => `${t.kind}:${t.text}`);
const stored = () =>
  bridge
    .callsOf('plugin:store|set')
    .filter((a) => a.key === 'last_device')
    .map((a) => a.value);

beforeEach(() => {
  vi.useFakeTimers();
  resetMirrorStoreForTests();
  resetMirrorLogForTests();
  toastStore.set([]);
  bridge = installFakeBridge()
    .answer('log_message', null)
    .answer('plugin:store|load', null)
    .answer('plugin:store|set', null)
    .answer('plugin:store|save', null);
});

afterEach(() => {
  vi.useRealTimers();
});

describe('re-resolution', () => {
  it.each([
    {
      name: 'without an identifier, the only television is the current one',
      start: device(),
      list: [found('192.168.1.50')],
      ip: '192.168.1.50',
      line: '[Device] 当前设备没有 deviceId，局域网内电视数量=0，不做地址推断（保持 192.168.1.50）',
    },
    {
      name: 'without an identifier, two other televisions',
      start: device(),
      list: [found('192.168.1.60'), found('192.168.1.61')],
      ip: '192.168.1.50',
      line: '[Device] 当前设备没有 deviceId，局域网内电视数量=2，不做地址推断（保持 192.168.1.50）',
    },
    {
      name: 'without an identifier, exactly one other television',
      start: device(),
      list: [found('192.168.1.60'), found('192.168.1.70', { device_type: 'pc' })],
      ip: '192.168.1.60:5990',
      line: '[Device] 电视信息已更新 192.168.1.50 -> 192.168.1.60:5990（按单台电视推断，name=电视 192.168.1.60）',
    },
    {
      name: 'an identifier found under a new address',
      start: device({ raw: { id: 'tv-abc' } }),
      list: [found('192.168.1.60'), found('192.168.1.77', { id: 'tv-abc', port: null })],
      ip: '192.168.1.77',
      line: '[Device] 电视信息已更新 192.168.1.50 -> 192.168.1.77（id=tv-abc，name=电视 192.168.1.77）',
    },
    {
      name: 'an identifier not found',
      start: device({ deviceId: 'tv-gone' }),
      list: [found('192.168.1.60')],
      ip: '192.168.1.50',
      line: '[Device] 未在局域网里找到同 ID 设备 id=tv-gone，保持当前目标 192.168.1.50',
    },
  ])('$name', async ({ start, list, ip, line }) => {
    patchMirror({ connectedDevice: start });
    bridge.answer('search_devices', list);
    const moved = await reResolveDevice({ silent: false });
    await vi.advanceTimersByTimeAsync(0);
    const now = mirrorStore.get().connectedDevice!;
    expect(now.ip).toBe(ip);
    expect(moved).toBe(ip !== start.ip);
    expect(logged()).toContain(line);
    if (moved) {
      const host = ip.split(':')[0];
      expect(now.id).toBe(`remote-${ip}`);
      expect(stored()).toEqual([now]);
      expect(toasts()).toEqual([`info:电视地址已变更为 ${host}，已自动更新投屏目标`]);
    } else {
      expect(stored()).toEqual([]);
      expect(toasts()).toEqual([]);
    }
  });

  it('a new name at the same address renames quietly; silent moves show no toast', async () => {
    patchMirror({ connectedDevice: device({ deviceId: 'tv-1', ip: '192.168.1.50:5990' }) });
    const renamed = await reResolveDevice({
      found: [found('192.168.1.50', { id: 'tv-1', name: '卧室电视' })],
    });
    expect(renamed).toBe(false);
    expect(mirrorStore.get().connectedDevice).toMatchObject({
      name: '卧室电视',
      ip: '192.168.1.50:5990',
      deviceId: 'tv-1',
      raw: { ip: '192.168.1.50', id: 'tv-1', name: '卧室电视' },
    });
    expect(
      await reResolveDevice({ silent: true, found: [found('10.0.0.9', { id: 'tv-1' })] }),
    ).toBe(true);
    expect(toasts()).toEqual([]);
  });

  it('a failed search keeps the device', async () => {
    patchMirror({ connectedDevice: device() });
    bridge.fail('search_devices', 'no network');
    expect(await reResolveDevice()).toBe(false);
    expect(logged()).toContain('[Device] 扫描失败: no network');
  });

  it('restore takes the stored device and re-resolves it', async () => {
    bridge
      .answer('plugin:store|get', { value: device({ deviceId: 'tv-1' }), exists: true })
      .answer('search_devices', [found('192.168.1.99', { id: 'tv-1' })]);
    await restoreDevice();
    expect(bridge.callsOf('search_devices')).toEqual([{ mode: 'casting' }]);
    expect(mirrorStore.get().connectedDevice?.ip).toBe('192.168.1.99:5990');
  });

  it('connect stores the device, prepares the RTSP address and says so', async () => {
    connectDevice(device({ name: '书房电视' }));
    await vi.advanceTimersByTimeAsync(0);
    expect(mirrorStore.get().connectedDevice?.name).toBe('书房电视');
    expect(mirrorStore.get().rtspUrl).toMatch(
      /^rtsp:\/\/127\.0\.0\.1:8554\/live\/desktop_[0-9a-z]+_[0-9a-f]{16}$/,
    );
    expect(stored()).toMatchObject([{ name: '书房电视' }]);
    expect(toasts()).toEqual(['success:已连接到 书房电视']);
  });
});

describe('heartbeat', () => {
  it('beats at once and every 5 s, offline after 2 s without an answer', async () => {
    let answering = true;
    bridge.handle('plugin:http|fetch', () =>
      answering ? { status: 404, statusText: 'Not Found', body: '' } : new Promise(() => undefined),
    );
    patchMirror({ connectedDevice: device({ port: 27181 }) });
    const stop = startHeartbeat();
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.callsOf('plugin:http|fetch')).toEqual([
      { url: 'http://192.168.1.50:27181/', method: 'GET', timeoutMs: 2000 },
    ]);
    expect(mirrorStore.get().connectedDevice?.isOnline).toBe(true);

    answering = false;
    await vi.advanceTimersByTimeAsync(5000 + 1999);
    expect(mirrorStore.get().connectedDevice?.isOnline).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(mirrorStore.get().connectedDevice?.isOnline).toBe(false);

    answering = true;
    await vi.advanceTimersByTimeAsync(3000);
    expect(mirrorStore.get().connectedDevice?.isOnline).toBe(true);
    expect(bridge.callsOf('plugin:http|fetch').length).toBe(3);

    patchMirror({ connectedDevice: null });
    await vi.advanceTimersByTimeAsync(20000);
    expect(bridge.callsOf('plugin:http|fetch').length).toBe(3);
    stop();
  });

  it('a refused request marks offline; a device without a port is tried on 5990', async () => {
    bridge.fail('plugin:http|fetch', 'connection refused');
    patchMirror({ connectedDevice: device() });
    const stop = startHeartbeat();
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.callsOf('plugin:http|fetch')[0]).toMatchObject({
      url: 'http://192.168.1.50:5990/',
    });
    expect(mirrorStore.get().connectedDevice?.isOnline).toBe(false);
    stop();
    await vi.advanceTimersByTimeAsync(10000);
    expect(bridge.callsOf('plugin:http|fetch').length).toBe(1);
  });
});
