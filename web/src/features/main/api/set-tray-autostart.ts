// set_tray_autostart: the tray's automatic-start check mark.

import { invoke } from '@/lib/bridge';

export function setTrayAutostart(enabled: boolean) {
  return invoke<null>('set_tray_autostart', { enabled });
}
