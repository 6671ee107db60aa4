// set_native_webrtc_answer: the television's answer for the native sender.

import { invoke } from '@/lib/bridge';

export function setNativeWebrtcAnswer(sdp: string) {
  return invoke<null>('set_native_webrtc_answer', { sdp });
}
