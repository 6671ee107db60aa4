// Minimise, maximise or restore, and close for the undecorated main window. Shown on Windows
// and on Linux, where the main window has no system title bar either.

import { useEffect, useState } from 'react';

import { kIcons } from '@/features/main/components/icons';
import { windowCall } from '@/lib/shell';
import { userAgent } from '@/lib/user-agent';

const report = (error: unknown) => console.error('window control failed:', String(error));

export function windowControlsShown(ua: string): boolean {
  return ua.includes('Windows') || ua.includes('Linux');
}

export function WindowControls() {
  const [maximized, setMaximized] = useState(false);
  const shown = windowControlsShown(userAgent());

  useEffect(() => {
    if (!shown) {
      return;
    }
    const refresh = () => {
      windowCall<boolean>('is_maximized').then(setMaximized, report);
    };
    refresh();
    window.addEventListener('resize', refresh);
    return () => window.removeEventListener('resize', refresh);
  }, [shown]);

  if (!shown) {
    return null;
  }
  const toggleMaximize = async () => {
    try {
      const now = await windowCall<boolean>('is_maximized');
      await windowCall(now ? 'unmaximize' : 'maximize');
    } catch (error) {
      report(error);
    }
  };
  return (
    <div
      className="window-controls"
      onMouseDown={(event) => event.stopPropagation()}
      onClick={(event) => event.stopPropagation()}
    >
      <button
        type="button"
        title="最小化"
        aria-label="最小化"
        onClick={() => void windowCall('minimize').catch(report)}
      >
        {kIcons.minus}
      </button>
      <button
        type="button"
        title={maximized ? '还原' : '最大化'}
        aria-label={maximized ? '还原' : '最大化'}
        onClick={() => void toggleMaximize()}
      >
        {maximized ? kIcons.restore : kIcons.square}
      </button>
      <button
        type="button"
        className="window-close"
        title="关闭"
        aria-label="关闭"
        onClick={() => void windowCall('close').catch(report)}
      >
        {kIcons.close}
      </button>
    </div>
  );
}
