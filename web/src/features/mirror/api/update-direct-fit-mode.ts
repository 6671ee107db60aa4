// update_direct_fit_mode: changes the running direct stream's fit mode.

import { invoke } from '@/lib/bridge';

export function updateDirectFitMode(fitMode: string) {
  return invoke<null>('update_direct_fit_mode', { fitMode });
}
