// get_debug_diagnostics: the debug diagnostics record.

import type { DebugDiagnostics } from '@/features/main/types/diagnostics';
import { invoke } from '@/lib/bridge';

export function getDebugDiagnostics() {
  return invoke<DebugDiagnostics>('get_debug_diagnostics');
}
