// The connected television's app list: refresh from adb's process and package lists, the
// user's names, and the start, stop, uninstall and rename actions.

import { useCallback, useRef, useState } from 'react';

import { executeAdbCommand } from '@/features/tv/api/execute-adb-command';
import type { AppEntry } from '@/features/tv/types/tv';
import {
  buildAppList,
  needsPlainPs,
  packageNames,
  runningPackages,
} from '@/features/tv/utils/app-list';
import { readCustomAppNames, writeCustomAppNames } from '@/features/tv/utils/console-storage';
import { confirmModal, toast } from '@/lib/ui/notify';

async function readRunning(target: string): Promise<Set<string>> {
  try {
    let output = await executeAdbCommand(['-s', target, 'shell', 'ps', '-A']);
    if (needsPlainPs(output)) {
      output = await executeAdbCommand(['-s', target, 'shell', 'ps']);
    }
    return runningPackages(output);
  } catch {
    return new Set();
  }
}

export function useAppList() {
  const [apps, setApps] = useState<AppEntry[]>([]);
  // Read at refresh time, so a rename made meanwhile is not lost.
  const namesRef = useRef<Record<string, string> | null>(null);

  const refresh = useCallback(async (target: string) => {
    const running = await readRunning(target);
    try {
      const user = await executeAdbCommand(['-s', target, 'shell', 'pm', 'list', 'packages', '-3']);
      const system = await executeAdbCommand([
        '-s',
        target,
        'shell',
        'pm',
        'list',
        'packages',
        '-s',
      ]);
      setApps(
        buildAppList({
          user: packageNames(user),
          system: packageNames(system),
          running,
          customNames: (namesRef.current ??= readCustomAppNames()),
        }),
      );
    } catch (error) {
      console.error('app list refresh failed:', String(error));
    }
  }, []);

  const clear = useCallback(() => setApps([]), []);

  const setRunning = (id: string, isRunning: boolean) =>
    setApps((list) => list.map((app) => (app.id === id ? { ...app, isRunning } : app)));

  const start = async (target: string, app: AppEntry) => {
    try {
      await executeAdbCommand([
        '-s',
        target,
        'shell',
        'monkey',
        '-p',
        app.packageName,
        '-c',
        'android.intent.category.LAUNCHER',
        '1',
      ]);
      toast('success', `已启动 ${app.appName}`);
      setRunning(app.id, true);
    } catch (error) {
      toast('error', `启动失败: ${String(error)}`);
    }
  };

  const stop = async (target: string, app: AppEntry) => {
    try {
      await executeAdbCommand(['-s', target, 'shell', 'am', 'force-stop', app.packageName]);
      toast('success', `已停止 ${app.appName}`);
      setRunning(app.id, false);
    } catch (error) {
      toast('error', `停止失败: ${String(error)}`);
    }
  };

  const uninstall = async (target: string, app: AppEntry) => {
    const confirmed = await confirmModal({
      title: '卸载应用',
      text: `确定要卸载 ${app.appName} 吗？`,
      okLabel: '卸载',
      cancelLabel: '取消',
    });
    if (!confirmed) {
      return;
    }
    try {
      await executeAdbCommand(['-s', target, 'uninstall', app.packageName]);
      setApps((list) => list.filter((entry) => entry.id !== app.id));
      toast('success', '应用已卸载');
    } catch (error) {
      toast('error', `卸载失败: ${String(error)}`);
    }
  };

  // A blank name changes nothing.
  const rename = (app: AppEntry, name: string) => {
    const trimmed = name.trim();
    if (trimmed === '') {
      return;
    }
    const next = { ...(namesRef.current ??= readCustomAppNames()), [app.packageName]: trimmed };
    namesRef.current = next;
    writeCustomAppNames(next);
    setApps((list) =>
      list.map((entry) =>
        entry.packageName === app.packageName ? { ...entry, appName: trimmed } : entry,
      ),
    );
    toast('success', '已更新应用名称');
  };

  return { apps, refresh, clear, start, stop, uninstall, rename };
}
