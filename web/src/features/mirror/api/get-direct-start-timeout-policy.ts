// get_direct_start_timeout_policy: the direct start's budget and the front end's margin.

import { invoke } from '@/lib/bridge';

export type DirectStartTimeoutPolicy = { budget_ms?: unknown; guard_margin_ms?: unknown };

export function getDirectStartTimeoutPolicy() {
  return invoke<DirectStartTimeoutPolicy>('get_direct_start_timeout_policy');
}
