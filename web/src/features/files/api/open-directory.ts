// open_directory: opens a local folder in the system file manager.

import { invoke } from '@/lib/bridge';

export function openDirectory(path: string) {
  return invoke<null>('open_directory', { path });
}
