// get_screen_preview: the device's screen as a "data:image/png;base64," address.

import { invoke } from '@/lib/bridge';

export function getScreenPreview(deviceId: string) {
  return invoke<string>('get_screen_preview', { deviceId });
}
