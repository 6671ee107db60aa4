// scan_local_network: the addresses of the local /24 networks that accept on adb's port.

import type { ScanAnswer } from '@/features/tv/utils/scanned-devices';
import { invoke } from '@/lib/bridge';

export function scanLocalNetwork() {
  return invoke<ScanAnswer[]>('scan_local_network');
}
