// The computer's MAC addresses as the diagnostics, the usage reports and the feedback dialog
// read them from the back end's adapter list.

import { invoke } from '@/lib/bridge';

export type NetworkAdapterInfo = {
  id: string;
  name: string;
  type: string;
  ip: string;
  mac: string;
  status: string;
};

export function getNetworkAdapters(): Promise<NetworkAdapterInfo[]> {
  return invoke<NetworkAdapterInfo[]>('get_network_adapters');
}

export function getLocalMacAddress(): Promise<string> {
  return invoke<string>('get_local_mac_address');
}

export function getLocalIpForTarget(targetIp: string | null): Promise<string> {
  return invoke<string>('get_local_ip_for_target', { targetIp });
}

const usableMac = (mac: string | null | undefined): mac is string =>
  typeof mac === 'string' && mac !== '' && mac !== '00:00:00:00:00:00';

export type AdapterMacs = { wired?: string; wireless?: string; anyMac?: string };

export function adapterMacs(adapters: NetworkAdapterInfo[]): AdapterMacs {
  const first = (type?: string) =>
    adapters.find(
      (adapter) => (type === undefined || adapter.type === type) && usableMac(adapter.mac),
    )?.mac;
  return { wired: first('ethernet'), wireless: first('wifi'), anyMac: first() };
}
