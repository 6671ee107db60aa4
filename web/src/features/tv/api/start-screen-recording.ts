// start_screen_recording: starts recording the device's screen (size null: full size).

import { invoke } from '@/lib/bridge';

export function startScreenRecording(options: {
  deviceId: string;
  size: string | null;
  bitRate: number;
  timeLimit: number;
}) {
  return invoke<null>('start_screen_recording', options);
}
