// The file browser window (route "/file-browser"): the file manager for the device of its
// launch target, which comes from the address and from "file-browser-open-target".

import { useEffect, useState } from 'react';
import { useSearchParams } from 'react-router';

import { FileManager } from '@/features/files/components/file-manager';
import type { LaunchTarget } from '@/features/files/types/webdav';
import { decodeRoutePayload, parseLaunchTarget } from '@/features/files/utils/launch-payload';
import { listen } from '@/lib/bridge';

function routeTarget(payload: string | null, previous: LaunchTarget | null): LaunchTarget | null {
  if (payload === null) {
    return previous;
  }
  try {
    return decodeRoutePayload(payload);
  } catch (error) {
    console.error('Failed to parse file browser route payload', error);
    return previous;
  }
}

export function FileBrowserWindow() {
  const [params] = useSearchParams();
  const payload = params.get('payload');
  // The first payload is read before the file manager starts, so that it never begins with
  // the device list's own reconnection.
  const [target, setTarget] = useState<LaunchTarget | null>(() => routeTarget(payload, null));
  const [seenPayload, setSeenPayload] = useState(payload);
  if (payload !== seenPayload) {
    setSeenPayload(payload);
    setTarget((previous) => routeTarget(payload, previous));
  }

  useEffect(() => {
    document.title = 'Velmora投屏 - 文件管理';
    return listen<string>('file-browser-open-target', (text) => {
      try {
        setTarget(parseLaunchTarget(text));
      } catch (error) {
        console.error('Failed to parse file browser event payload', error);
      }
    });
  }, []);

  return (
    <main className="files-window">
      <FileManager launchTarget={target} />
    </main>
  );
}
