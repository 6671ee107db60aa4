// stop_native_webrtc: stops the native sender (nothing happens when none runs).

import { invoke } from '@/lib/bridge';

export function stopNativeWebrtc() {
  return invoke<null>('stop_native_webrtc');
}
