// clear_abnormal_exit_report: removes the evidence once the user has seen it.

import { invoke } from '@/lib/bridge';

export function clearAbnormalExitReport() {
  return invoke<null>('clear_abnormal_exit_report');
}
