// create_tv_window: opens the television console window.

import { invoke } from '@/lib/bridge';

export function createTvWindow() {
  return invoke<null>('create_tv_window');
}
