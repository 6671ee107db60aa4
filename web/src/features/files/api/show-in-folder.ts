// show_in_folder: shows a local file selected in the system file manager.

import { invoke } from '@/lib/bridge';

export function showInFolder(path: string) {
  return invoke<null>('show_in_folder', { path });
}
