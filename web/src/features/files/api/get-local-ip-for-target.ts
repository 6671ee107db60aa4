// get_local_ip_for_target: this computer's address on the route to a peer.

import { invoke } from '@/lib/bridge';

export function getLocalIpForTarget(targetIp: string | null) {
  return invoke<string>('get_local_ip_for_target', { targetIp });
}
