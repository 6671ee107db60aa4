// search_devices: televisions and computers found on the network.

import type { DiscoveredDevice } from '@/features/mirror/types/device';
import { invoke } from '@/lib/bridge';

export function searchDevices(mode: string) {
  return invoke<DiscoveredDevice[]>('search_devices', { mode });
}
