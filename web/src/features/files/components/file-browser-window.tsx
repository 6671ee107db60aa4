// The file manager window (route "/file-browser"); until its screen lands, a placeholder.

import { UnavailableWindow } from '@/lib/ui/unavailable-panel';

export function FileBrowserWindow() {
  return <UnavailableWindow title="文件管理" />;
}
