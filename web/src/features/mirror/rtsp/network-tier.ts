// The RTSP panel's network tier from the computer's adapters: a connected ethernet or Wi-Fi
// adapter decides, else one of known hardware (a real MAC); ethernet before Wi-Fi.

import type { NetworkClass } from '@/features/mirror/utils/direct-settings';
import type { NetworkAdapterInfo } from '@/lib/network-identity';

export type AdapterWithBand = NetworkAdapterInfo & { wifi_band?: string | null };

function tierOf(adapters: AdapterWithBand[]): NetworkClass | null {
  if (adapters.some((adapter) => adapter.type === 'ethernet')) {
    return 'wired';
  }
  const wifi = adapters.find((adapter) => adapter.type === 'wifi');
  if (wifi === undefined) {
    return null;
  }
  if (wifi.wifi_band === '2.4g') {
    return 'wifi_24g';
  }
  return wifi.wifi_band === '5g' ? 'wifi_5g' : 'wifi';
}

const knownMac = (mac: string | null | undefined) =>
  typeof mac === 'string' && mac !== '' && mac !== '00:00:00:00:00:00';

export function adapterTier(adapters: AdapterWithBand[]): NetworkClass {
  const connected = adapters.filter((adapter) => adapter.status === 'connected');
  return (
    tierOf(connected) ?? tierOf(adapters.filter((adapter) => knownMac(adapter.mac))) ?? 'unknown'
  );
}
