// open_file_externally: opens a local file with the system's default program.

import { invoke } from '@/lib/bridge';

export function openFileExternally(path: string) {
  return invoke<null>('open_file_externally', { path });
}
