// The device list's rules: naming and ordering scan results, the history of connected devices.

import type { DiscoveredDevice } from '@/features/files/api/search-devices';

export type WebdavDevice = {
  id: string;
  name: string;
  ip: string;
  port: number;
  type: string;
  device_type?: string;
  deviceType?: string;
  serviceRole?: string;
  lastSeen: string;
  totalSize: string;
  usedSize: string;
  stats?: { videos: number; music: number; images: number; documents: number };
  username?: string;
  password?: string;
};

export const kHistoryKey = 'webdav_history';
export const kLastScanKey = 'webdav_last_scan';
export const kHistoryLimit = 10;
const kDefaultPort = 5990;

export function ipNumber(ip: string): number {
  const parts = ip.split('.').map((part) => Number.parseInt(part, 10));
  if (parts.length !== 4 || parts.some((part) => !Number.isFinite(part))) {
    return Number.MAX_SAFE_INTEGER;
  }
  const [a, b, c, d] = parts as [number, number, number, number];
  return a * 2 ** 24 + b * 2 ** 16 + c * 2 ** 8 + d;
}

export function scannedDevice(
  result: DiscoveredDevice,
  index: number,
  connected: { name?: string; ip?: string } | null,
): WebdavDevice {
  const model = result.model ?? '';
  const rawName = result.name ?? '';
  const type =
    result.device_type !== undefined && result.device_type !== null && result.device_type !== ''
      ? result.device_type
      : /tv/i.test(model)
        ? 'tv'
        : 'other';
  let name = rawName === '' ? `Device ${result.ip}` : rawName;
  const parts = result.ip.split('.');
  if (parts.length === 4) {
    const last = parts[3];
    if (type === 'tv') {
      name = `Velmora投屏_${last}`;
    } else if (/mac/i.test(model) || /mac/i.test(rawName)) {
      name = `MAC_${last}`;
    } else if (type === 'pc' || /windows|pc/i.test(model) || /pc|windows/i.test(rawName)) {
      name = `PC_${last}`;
    } else {
      name = `Device_${last}`;
    }
  }
  if (
    connected?.name !== undefined &&
    connected.name !== '' &&
    (result.ip === connected.ip || rawName === 'Known Device' || rawName === 'Current Device')
  ) {
    name = connected.name;
  }
  return {
    id:
      result.id !== undefined && result.id !== null && result.id !== ''
        ? result.id
        : `scanned-${index}`,
    name,
    ip: result.ip,
    port:
      result.port !== undefined && result.port !== null && result.port !== 0
        ? result.port
        : kDefaultPort,
    type,
    ...(result.device_type === undefined || result.device_type === null
      ? {}
      : { device_type: result.device_type }),
    lastSeen: '刚刚',
    totalSize: 'Unknown',
    usedSize: 'Unknown',
    stats: { videos: 0, music: 0, images: 0, documents: 0 },
  };
}

export function sortByIp(devices: WebdavDevice[]): WebdavDevice[] {
  return [...devices].sort((a, b) => ipNumber(a.ip) - ipNumber(b.ip));
}

// The device first, entries with its IP removed, at most ten.
export function withHistoryEntry(history: WebdavDevice[], device: WebdavDevice): WebdavDevice[] {
  return [
    { ...device, lastSeen: '刚刚' },
    ...history.filter((entry) => entry.ip !== device.ip),
  ].slice(0, kHistoryLimit);
}

export function matchesSearch(device: { name: string; ip: string }, search: string): boolean {
  const text = search.trim().toLowerCase();
  return text === '' || device.name.toLowerCase().includes(text) || device.ip.includes(text);
}

export function manualIpPrefix(localIp: string | null | undefined): string {
  const parts = (localIp ?? '').split('.');
  return parts.length === 4 ? `${parts.slice(0, 3).join('.')}.` : '';
}

export function typeLabel(type: string): string {
  switch (type) {
    case 'tv':
      return '电视';
    case 'pc':
      return '电脑';
    case 'phone':
      return '手机';
    case 'nas':
      return 'NAS';
    case 'other':
      return '其他';
    default:
      return '设备';
  }
}
