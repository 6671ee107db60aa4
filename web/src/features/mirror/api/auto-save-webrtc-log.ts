// auto_save_webrtc_log: writes a stopped WebRTC session's log lines to the log folder.

import { invoke } from '@/lib/bridge';

export function autoSaveWebRtcLog(logs: string[]) {
  return invoke<null>('auto_save_webrtc_log', { logs });
}
