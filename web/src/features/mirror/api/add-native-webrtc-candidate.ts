// add_native_webrtc_candidate: one of the television's candidates for the native sender.

import { invoke } from '@/lib/bridge';

export function addNativeWebrtcCandidate(candidate: string, sdpMLineIndex: number, sdpMid: string) {
  return invoke<null>('add_native_webrtc_candidate', { candidate, sdpMLineIndex, sdpMid });
}
