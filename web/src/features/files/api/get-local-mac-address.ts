// get_local_mac_address: the hardware address that identifies this computer to peers.

import { invoke } from '@/lib/bridge';

export function getLocalMacAddress() {
  return invoke<string>('get_local_mac_address');
}
