// The shell's open dialogs (dialog|open): one APK file, or a folder starting at a path.
// Each answers the chosen path, or null when cancelled.

import { invoke } from '@/lib/bridge';

export function pickApkFile() {
  return invoke<string | null>('plugin:dialog|open', {
    multiple: false,
    filters: [{ name: 'APK Files', extensions: ['apk'] }],
  });
}

export function pickFolder(defaultPath: string) {
  return invoke<string | null>('plugin:dialog|open', { directory: true, defaultPath });
}
