// set_runtime_debug_enabled: the enhanced runtime debug mode.

import { invoke } from '@/lib/bridge';

export function setRuntimeDebugEnabled(enabled: boolean, senderVerboseLogs: boolean) {
  return invoke<unknown>('set_runtime_debug_enabled', { enabled, senderVerboseLogs });
}
