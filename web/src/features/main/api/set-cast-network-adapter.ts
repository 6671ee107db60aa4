// set_cast_network_adapter: the adapter the cast receiver announces on (null: automatic).

import { invoke } from '@/lib/bridge';

export function setCastNetworkAdapter(adapterId: string | null) {
  return invoke<null>('set_cast_network_adapter', { adapterId });
}
