// clear_file_transfer_local_data: removes the back end's file-transfer data.

import { invoke } from '@/lib/bridge';

export function clearFileTransferLocalData() {
  return invoke<null>('clear_file_transfer_local_data');
}
