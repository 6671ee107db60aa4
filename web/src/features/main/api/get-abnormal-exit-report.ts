// get_abnormal_exit_report: the previous run's abnormal-exit evidence.

import type { AbnormalExitReportResult } from '@/features/main/types/diagnostics';
import { invoke } from '@/lib/bridge';

export function getAbnormalExitReport() {
  return invoke<AbnormalExitReportResult>('get_abnormal_exit_report');
}
