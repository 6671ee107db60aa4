// connect_adb: connects adb to a television; answers adb's output.

import { invoke } from '@/lib/bridge';

export function connectAdb(ip: string, port: number) {
  return invoke<string>('connect_adb', { ip, port });
}
