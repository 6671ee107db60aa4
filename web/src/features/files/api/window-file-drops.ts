// Files dropped onto the window by the shell ("velmora://drag-drop", with their absolute
// paths); the page's own drag events never carry paths.

import { listen, type Unlisten } from '@/lib/bridge';

export function listenWindowFileDrops(drop: (paths: string[]) => void): Unlisten {
  return listen<{ paths?: unknown } | null>('velmora://drag-drop', (payload) => {
    const paths = Array.isArray(payload?.paths) ? payload.paths : [];
    drop(paths.filter((path): path is string => typeof path === 'string'));
  });
}
