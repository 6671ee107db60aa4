// The device dialog's records: built from search results or a typed address, sorted by address
// and filtered by the search text.

import type { DeviceRecord, DiscoveredDevice } from '@/features/mirror/types/device';

// The manual record always names this port, whatever port answered the probe.
export const kManualPort = 52358;

const hostPart = (address: string) => address.split(':')[0] ?? '';

export function recordFromSearch(found: DiscoveredDevice): DeviceRecord {
  const address = typeof found.port === 'number' ? `${found.ip}:${found.port}` : String(found.ip);
  // The search answers JSON: a name or id of another type is treated as missing.
  const name = typeof found.name === 'string' ? found.name.trim() : '';
  return {
    id: `remote-${address}`,
    name: name === '' ? `电视 ${found.ip}` : name,
    ip: address,
    model: typeof found.model === 'string' && found.model !== '' ? found.model : '局域网设备',
    status: 'online',
    deviceId: typeof found.id === 'string' && found.id !== '' ? found.id : null,
    raw: found,
  };
}

function sortKey(record: DeviceRecord): number[] {
  const [host, port] = record.ip.split(':');
  const numbers = (host ?? '').split('.').map((part) => Number.parseInt(part, 10) || 0);
  while (numbers.length < 4) {
    numbers.push(0);
  }
  return [...numbers.slice(0, 4), Number.parseInt(port ?? '', 10) || 0];
}

export function sortRecords(records: DeviceRecord[]): DeviceRecord[] {
  return [...records].sort((a, b) => {
    const left = sortKey(a);
    const right = sortKey(b);
    for (let i = 0; i < left.length; ++i) {
      if (left[i] !== right[i]) {
        return left[i]! - right[i]!;
      }
    }
    return a.ip < b.ip ? -1 : a.ip > b.ip ? 1 : 0;
  });
}

export function filterRecords(records: DeviceRecord[], text: string): DeviceRecord[] {
  const needle = text.trim().toLowerCase();
  if (needle === '') {
    return records;
  }
  return records.filter((record) =>
    [record.ip, record.name, record.model].some((field) => field.toLowerCase().includes(needle)),
  );
}

// Four dot-separated groups of 1 to 3 digits, each 0–255.
export function isIpv4(text: string): boolean {
  const parts = text.split('.');
  return parts.length === 4 && parts.every((part) => /^\d{1,3}$/.test(part) && Number(part) <= 255);
}

export function displayName(records: DeviceRecord[], address: string, given?: string): string {
  const listed = records.find((record) => hostPart(record.ip) === address);
  if (listed !== undefined) {
    return listed.name;
  }
  if (given !== undefined && given !== '' && given !== '未知设备') {
    return given;
  }
  return `电视 ${address}`;
}

export function manualRecord(records: DeviceRecord[], address: string): DeviceRecord {
  const listed = records.find((record) => hostPart(record.ip) === address);
  return {
    id: `remote-${address}:${kManualPort}`,
    name: displayName(records, address),
    ip: `${address}:${kManualPort}`,
    model: '局域网设备',
    status: 'connected',
    deviceId: listed?.deviceId ?? null,
    raw: { ...(listed?.raw ?? {}), ip: address, port: kManualPort, manual: true },
  };
}

// The connected television listed at another address than the one that failed.
export function sameDeviceElsewhere(
  records: DeviceRecord[],
  connected: DeviceRecord | null,
  address: string,
): DeviceRecord | undefined {
  const wanted = connected?.deviceId ?? null;
  if (wanted === null) {
    return undefined;
  }
  return records.find((record) => record.deviceId === wanted && hostPart(record.ip) !== address);
}

export { hostPart };
