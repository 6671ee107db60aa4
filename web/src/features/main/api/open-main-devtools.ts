// open_main_devtools: the developer tools of the main window.

import { invoke } from '@/lib/bridge';

export function openMainDevtools() {
  return invoke<null>('open_main_devtools');
}
