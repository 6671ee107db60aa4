// set_cast_receiver_enabled: switches AirPlay and DLNA receiving.

import { invoke } from '@/lib/bridge';

export function setCastReceiverEnabled(enabled: boolean) {
  return invoke<null>('set_cast_receiver_enabled', { enabled });
}
