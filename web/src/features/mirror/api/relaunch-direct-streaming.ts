// relaunch_direct_streaming: sends the television's direct page its launch message again.

import { invoke } from '@/lib/bridge';

export function relaunchDirectStreaming(args: {
  host: string;
  devicePort: number | null;
  deviceName: string;
}) {
  return invoke<null>('relaunch_direct_streaming', args);
}
