// get_local_ip: this computer's LAN address (prefills the manual-add form).

import { invoke } from '@/lib/bridge';

export function getLocalIp() {
  return invoke<string>('get_local_ip');
}
