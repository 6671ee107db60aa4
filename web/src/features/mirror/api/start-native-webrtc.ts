// start_native_webrtc: starts the native sender; its offer and candidates come as events.

import type { NativeWebRTCConfig } from '@/features/mirror/types/native-webrtc';
import { invoke } from '@/lib/bridge';

export function startNativeWebrtc(config: NativeWebRTCConfig) {
  return invoke<null>('start_native_webrtc', { config });
}
