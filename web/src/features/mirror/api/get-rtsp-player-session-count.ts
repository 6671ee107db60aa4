// get_rtsp_player_session_count: the players of one stream on the local media server.

import { invoke } from '@/lib/bridge';

export function getRtspPlayerSessionCount(rtspUrl: string) {
  return invoke<number>('get_rtsp_player_session_count', { rtspUrl });
}
