// stop_screen_recording: ends the recording and saves it in savePath; answers the file's path.

import { invoke } from '@/lib/bridge';

export function stopScreenRecording(deviceId: string, savePath: string) {
  return invoke<string>('stop_screen_recording', { deviceId, savePath });
}
