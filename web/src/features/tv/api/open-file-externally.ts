// open_file_externally: opens the save folder in the file manager.

import { invoke } from '@/lib/bridge';

export function openFileExternally(path: string) {
  return invoke<null>('open_file_externally', { path });
}
