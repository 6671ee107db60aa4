// The target television: connect from the device dialog, keep it in "last_device", restore it
// at start, follow it to a new address, and mark it online or offline with a heartbeat.

import { searchDevices } from '@/features/mirror/api/search-devices';
import { mirrorLog } from '@/features/mirror/mirror-log';
import { localRtspUrl, newStreamName } from '@/features/mirror/rtsp/stream-name';
import { deviceAddress, mirrorStore, patchMirror } from '@/features/mirror/store';
import type { DeviceRecord, DiscoveredDevice } from '@/features/mirror/types/device';
import { httpFetch, storeGet, storeSave, storeSet } from '@/lib/shell';
import { toast } from '@/lib/ui/notify';

const kLastDevice = 'last_device';
const kHeartbeatMs = 5000;
const kHeartbeatLimitMs = 2000;
const kDefaultServicePort = 5990;

async function storeDevice(device: DeviceRecord): Promise<void> {
  try {
    await storeSet(kLastDevice, device);
    await storeSave();
  } catch (error) {
    console.error('Failed to store last_device:', String(error));
  }
}

// The television's own identifier: `deviceId`, else its discovery record's `id`.
export function ownIdentifier(device: DeviceRecord): string | null {
  if (typeof device.deviceId === 'string' && device.deviceId !== '') {
    return device.deviceId;
  }
  const rawId = device.raw?.id;
  return typeof rawId === 'string' && rawId !== '' ? rawId : null;
}

// The device dialog's "connect".
export function connectDevice(device: DeviceRecord): void {
  patchMirror({
    connectedDevice: device,
    rtspUrl: localRtspUrl(newStreamName()),
  });
  void storeDevice(device);
  toast('success', `已连接到 ${device.name}`);
}

async function foundDevices(given: DiscoveredDevice[] | undefined): Promise<DiscoveredDevice[]> {
  if (given !== undefined) {
    return given;
  }
  try {
    const answer = await searchDevices('casting');
    return Array.isArray(answer) ? answer : [];
  } catch (error) {
    mirrorLog(`[Device] 扫描失败: ${String(error)}`);
    return [];
  }
}

// Follows the television to the address it came back under; answers whether it moved.
export async function reResolveDevice(
  options: { silent?: boolean; found?: DiscoveredDevice[] } = {},
): Promise<boolean> {
  const device = mirrorStore.get().connectedDevice;
  if (device === null) {
    return false;
  }
  const identifier = ownIdentifier(device);
  const found = await foundDevices(options.found);
  const address = deviceAddress(device);
  let match: DiscoveredDevice | undefined;
  let how: string;
  if (identifier !== null) {
    match = found.find((candidate) => candidate.id === identifier);
    if (match === undefined) {
      mirrorLog(`[Device] 未在局域网里找到同 ID 设备 id=${identifier}，保持当前目标 ${address}`);
      return false;
    }
    how = `id=${identifier}`;
  } else {
    const others = found.filter((c) => c.device_type === 'tv' && c.ip !== address);
    if (others.length !== 1) {
      mirrorLog(
        `[Device] 当前设备没有 deviceId，局域网内电视数量=${others.length}，不做地址推断（保持 ${address}）`,
      );
      return false;
    }
    match = others[0]!;
    mirrorLog(
      `[Device] 当前设备没有 deviceId，局域网内仅有一台电视 ${match.ip}，按单台电视推断同设备`,
    );
    how = '按单台电视推断';
  }
  const hasPort = typeof match.port === 'number';
  const nextAddress = hasPort ? `${match.ip}:${match.port}` : match.ip;
  const nextName = match.name || device.name;
  if (nextAddress === device.ip && nextName === device.name) {
    return false;
  }
  // The store may have moved on while the search ran: build on the current record.
  const current = mirrorStore.get().connectedDevice ?? device;
  const next: DeviceRecord = {
    ...current,
    id: `remote-${nextAddress}`,
    name: nextName,
    ip: nextAddress,
    port: hasPort ? (match.port as number) : current.port,
    deviceId: match.id || identifier,
    raw: { ...current.raw, ...match },
  };
  patchMirror({ connectedDevice: next });
  void storeDevice(next);
  mirrorLog(`[Device] 电视信息已更新 ${device.ip} -> ${nextAddress}（${how}，name=${nextName}）`);
  const moved = nextAddress !== device.ip;
  if (moved && options.silent !== true) {
    toast('info', `电视地址已变更为 ${match.ip}，已自动更新投屏目标`);
  }
  return moved;
}

// At mount: the stored television, then a re-resolution with messages.
export async function restoreDevice(): Promise<void> {
  try {
    const stored = await storeGet<DeviceRecord>(kLastDevice);
    if (stored === undefined || stored === null || typeof stored !== 'object') {
      return;
    }
    console.info('Restored last_device:', stored.name);
    patchMirror({ connectedDevice: stored });
  } catch (error) {
    console.error('Failed to read last_device:', String(error));
    return;
  }
  await reResolveDevice({ silent: false });
}

function setOnline(target: DeviceRecord, online: boolean): void {
  const current = mirrorStore.get().connectedDevice;
  // A device changed meanwhile keeps its own flag; an equal flag leaves the record alone.
  if (current === null || current.ip !== target.ip || current.isOnline === online) {
    return;
  }
  patchMirror({ connectedDevice: { ...current, isOnline: online } });
}

async function beat(device: DeviceRecord): Promise<void> {
  const port = typeof device.port === 'number' ? device.port : kDefaultServicePort;
  const url = `http://${deviceAddress(device)}:${port}/`;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error('heartbeat timed out')), kHeartbeatLimitMs);
  });
  try {
    await Promise.race([httpFetch({ url, method: 'GET', timeoutMs: kHeartbeatLimitMs }), limit]);
    setOnline(device, true);
  } catch {
    setOnline(device, false);
  } finally {
    clearTimeout(timer);
  }
}

// Runs while a device is set: at once, then every 5 s. Answers the stop.
export function startHeartbeat(): () => void {
  let timer: ReturnType<typeof setInterval> | undefined;
  let beatingFor: string | null = null;
  const follow = () => {
    const device = mirrorStore.get().connectedDevice;
    const key = device === null ? null : `${deviceAddress(device)}:${String(device.port)}`;
    if (key === beatingFor) {
      return;
    }
    beatingFor = key;
    clearInterval(timer);
    timer = undefined;
    if (device === null) {
      return;
    }
    const tick = () => {
      const now = mirrorStore.get().connectedDevice;
      if (now !== null) {
        void beat(now);
      }
    };
    tick();
    timer = setInterval(tick, kHeartbeatMs);
  };
  follow();
  const unsubscribe = mirrorStore.subscribe(follow);
  return () => {
    unsubscribe();
    clearInterval(timer);
  };
}
