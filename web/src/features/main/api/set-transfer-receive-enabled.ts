// set_transfer_receive_enabled: switches file-transfer receiving.

import { invoke } from '@/lib/bridge';

export function setTransferReceiveEnabled(enabled: boolean) {
  return invoke<null>('set_transfer_receive_enabled', { enabled });
}
