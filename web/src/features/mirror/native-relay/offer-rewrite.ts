// The native sender's offer as the television's receiver wants it: send-only, the constrained
// baseline profile every receiver decodes, a bandwidth line and the bitrate hints.

import { addBitrateHints, setBandwidthLine } from '@/features/mirror/webrtc/sdp';

// The motion-heavy modes start high and stay high; the others start low.
export const highHintModes = (mode: string): boolean => mode === 'movie' || mode === 'game';

export function rewriteNativeOffer(sdp: string, kbps: number, mode: string): string {
  const sendOnly = sdp.replaceAll('a=sendrecv', 'a=sendonly');
  const baseline = sendOnly.replace(/profile-level-id=[0-9a-fA-F]+/g, 'profile-level-id=42e01f');
  return addBitrateHints(setBandwidthLine(baseline, kbps), kbps, highHintModes(mode));
}
