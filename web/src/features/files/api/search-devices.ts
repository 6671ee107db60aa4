// search_devices: the WebDAV peers found on the network.

import { invoke } from '@/lib/bridge';

export type DiscoveredDevice = {
  id?: string | null;
  name?: string | null;
  ip: string;
  port?: number | null;
  device_type?: string | null;
  model?: string | null;
};

export function searchDevices(mode: string, knownIp: string | null) {
  return invoke<DiscoveredDevice[]>('search_devices', { mode, knownIp });
}
