// reveal_file_in_explorer: shows a local file selected in the system file manager.

import { invoke } from '@/lib/bridge';

export function revealFileInExplorer(path: string) {
  return invoke<null>('reveal_file_in_explorer', { path });
}
