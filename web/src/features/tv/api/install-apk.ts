// install_apk: installs a package file on the device; answers adb's output, trimmed.

import { invoke } from '@/lib/bridge';

export function installApk(deviceId: string, apkPath: string) {
  return invoke<string>('install_apk', { deviceId, apkPath });
}
