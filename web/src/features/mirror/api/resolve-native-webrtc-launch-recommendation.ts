// resolve_native_webrtc_launch_recommendation: the capture strategy for one planned native session.

import type {
  NativeWebRTCConfig,
  NativeWebRTCLaunchRecommendation,
} from '@/features/mirror/types/native-webrtc';
import { invoke } from '@/lib/bridge';

export function resolveNativeWebrtcLaunchRecommendation(config: NativeWebRTCConfig) {
  return invoke<NativeWebRTCLaunchRecommendation>('resolve_native_webrtc_launch_recommendation', {
    config,
  });
}
