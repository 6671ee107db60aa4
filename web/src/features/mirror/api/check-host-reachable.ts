// check_host_reachable: one ping of the television's address.

import { invoke } from '@/lib/bridge';

export function checkHostReachable(ip: string) {
  return invoke<boolean>('check_host_reachable', { ip });
}
