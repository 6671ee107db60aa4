// stop_mirroring: stops whatever RTSP sender still runs.

import { invoke } from '@/lib/bridge';

export function stopMirroring() {
  return invoke<null>('stop_mirroring');
}
