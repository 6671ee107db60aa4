// start_signaling_server: starts (or reuses) the room server; answers the port it runs on.

import { invoke } from '@/lib/bridge';

export function startSignalingServer(port: number) {
  return invoke<number>('start_signaling_server', { port });
}
