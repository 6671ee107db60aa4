// get_local_host_name: this computer's name as peers show it.

import { invoke } from '@/lib/bridge';

export function getLocalHostName() {
  return invoke<string>('get_local_host_name');
}
