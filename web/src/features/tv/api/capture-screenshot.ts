// capture_screenshot: saves the device's screen as a PNG in savePath; answers the file's path.

import { invoke } from '@/lib/bridge';

export function captureScreenshot(deviceId: string, savePath: string) {
  return invoke<string>('capture_screenshot', { deviceId, savePath });
}
