// request_native_webrtc_keyframe: asks the native sender for a keyframe (a held-back one answers
// skipped).

import type { NativeKeyframeResult } from '@/features/mirror/types/native-webrtc';
import { invoke } from '@/lib/bridge';

export function requestNativeWebrtcKeyframe() {
  return invoke<NativeKeyframeResult>('request_native_webrtc_keyframe');
}
