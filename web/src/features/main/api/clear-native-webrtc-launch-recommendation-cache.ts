// clear_native_webrtc_launch_recommendation_cache: forgets the mirroring compatibility cache.

import { invoke } from '@/lib/bridge';

export function clearNativeWebrtcLaunchRecommendationCache() {
  return invoke<null>('clear_native_webrtc_launch_recommendation_cache');
}
