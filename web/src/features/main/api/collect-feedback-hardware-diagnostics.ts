// collect_feedback_hardware_diagnostics: the hardware report.

import type { HardwareDiagnostics } from '@/features/main/types/diagnostics';
import { invoke } from '@/lib/bridge';

export function collectFeedbackHardwareDiagnostics() {
  return invoke<HardwareDiagnostics>('collect_feedback_hardware_diagnostics');
}
