// open_file_externally: opens a file or folder with its default program.

import { invoke } from '@/lib/bridge';

export function openFileExternally(path: string) {
  return invoke<null>('open_file_externally', { path });
}
