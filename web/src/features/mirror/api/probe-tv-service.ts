// probe_tv_service: whether a television service answers at an address.

import type { TvServiceProbe } from '@/features/mirror/types/probe';
import { invoke } from '@/lib/bridge';

export function probeTvService(ip: string) {
  return invoke<TvServiceProbe>('probe_tv_service', { ip });
}
