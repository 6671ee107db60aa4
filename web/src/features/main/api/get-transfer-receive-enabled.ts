// get_transfer_receive_enabled: whether file-transfer receiving is on.

import { invoke } from '@/lib/bridge';

export function getTransferReceiveEnabled() {
  return invoke<boolean>('get_transfer_receive_enabled');
}
