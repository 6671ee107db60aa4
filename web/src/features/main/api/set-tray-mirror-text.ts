// set_tray_mirror_text: the tray's mirroring item.

import { invoke } from '@/lib/bridge';

export function setTrayMirrorText(text: string) {
  return invoke<null>('set_tray_mirror_text', { text });
}
