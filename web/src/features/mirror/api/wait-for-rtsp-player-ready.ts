// wait_for_rtsp_player_ready: true once a player of the stream has connected.

import { invoke } from '@/lib/bridge';

export function waitForRtspPlayerReady(rtspUrl: string, timeoutMs: number) {
  return invoke<boolean>('wait_for_rtsp_player_ready', { rtspUrl, timeoutMs });
}
