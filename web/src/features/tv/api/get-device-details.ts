// get_device_details: a television's hardware and system properties read over adb.

import type { DeviceDetails } from '@/features/tv/types/tv';
import { invoke } from '@/lib/bridge';

export function getDeviceDetails(ip: string, port: number) {
  return invoke<Partial<DeviceDetails>>('get_device_details', { ip, port });
}
