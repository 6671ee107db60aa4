// assess_cast_network: the computer's exit adapter and the television's Wi-Fi band.

import type { CastNetworkAssessment } from '@/features/mirror/types/probe';
import { invoke } from '@/lib/bridge';

export function assessCastNetwork(targetIp: string | null) {
  return invoke<CastNetworkAssessment>('assess_cast_network', { targetIp });
}
