// create_debug_log_window: opens the unified log window.

import { invoke } from '@/lib/bridge';

export function createDebugLogWindow() {
  return invoke<null>('create_debug_log_window');
}
