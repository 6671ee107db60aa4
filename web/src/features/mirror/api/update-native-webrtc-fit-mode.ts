// update_native_webrtc_fit_mode: lays the running native session out anew for a fit mode.

import { invoke } from '@/lib/bridge';

export function updateNativeWebrtcFitMode(fitMode: string) {
  return invoke<null>('update_native_webrtc_fit_mode', { fitMode });
}
