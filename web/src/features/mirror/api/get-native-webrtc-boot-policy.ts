// get_native_webrtc_boot_policy: whether this computer may use the native sender at all.

import type { NativeWebRTCBootPolicy } from '@/features/mirror/types/native-webrtc';
import { invoke } from '@/lib/bridge';

export function getNativeWebrtcBootPolicy() {
  return invoke<NativeWebRTCBootPolicy>('get_native_webrtc_boot_policy');
}
