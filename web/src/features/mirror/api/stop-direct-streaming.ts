// stop_direct_streaming: ends the direct stream's channels and pipeline.

import { invoke } from '@/lib/bridge';

export function stopDirectStreaming() {
  return invoke<null>('stop_direct_streaming');
}
