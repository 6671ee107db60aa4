// The device dialog's list: names for what the LAN scan found, the last device on top, the
// search filter.

import type { ScannedDevice } from '@/features/tv/types/tv';

export const kUnknownModel = 'Unknown Model';

export type ScanAnswer = { ip: string; port: number; name?: string | null; model?: string | null };

export function nameScanned(answer: ScanAnswer[]): ScannedDevice[] {
  return answer.map((device) => ({
    ip: device.ip,
    port: device.port,
    name: device.name || `Android Device (${device.ip})`,
    model: device.model || kUnknownModel,
  }));
}

export function shownScanned(
  devices: ScannedDevice[],
  lastIp: string,
  filter: string,
): ScannedDevice[] {
  const shown = devices.map((device) =>
    device.model === kUnknownModel ? { ...device, model: '' } : device,
  );
  const last = shown.filter((device) => device.ip === lastIp);
  const ordered = [...last, ...shown.filter((device) => device.ip !== lastIp)];
  if (filter === '') {
    return ordered;
  }
  const needle = filter.toLowerCase();
  return ordered.filter(
    (device) =>
      device.ip.includes(filter) ||
      device.name.toLowerCase().includes(needle) ||
      device.model.toLowerCase().includes(needle),
  );
}
