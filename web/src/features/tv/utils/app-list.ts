// The app list of a television from adb's process and package lists: which packages run, how
// each is named, which are kept and in what order, and which the search and filter show.

import type { AppEntry, AppFilter } from '@/features/tv/types/tv';
import { appNameFor } from '@/features/tv/utils/package-names';

// Older televisions answer "ps -A" with nothing useful: fewer lines mean ask plain "ps".
export const kMinProcessLines = 5;
export const kMaxSystemApps = 50;

export function needsPlainPs(output: string): boolean {
  return output === '' || output.split('\n').length < kMinProcessLines;
}

// Process names (the last column of a full ps line) that look like packages.
export function runningPackages(output: string): Set<string> {
  const running = new Set<string>();
  for (const line of output.split('\n')) {
    const fields = line.trim().split(/\s+/);
    if (fields.length > 8) {
      const name = fields[fields.length - 1]!;
      if (name.includes('.')) {
        running.add(name);
      }
    }
  }
  return running;
}

// The package names of a "pm list packages" answer, in its order.
export function packageNames(output: string): string[] {
  const names: string[] = [];
  for (const line of output.split('\n')) {
    const trimmed = line.trim();
    if (trimmed.startsWith('package:')) {
      names.push(trimmed.replace('package:', ''));
    }
  }
  return names;
}

export function buildAppList(lists: {
  user: string[];
  system: string[];
  running: Set<string>;
  customNames: Readonly<Record<string, string>>;
}): AppEntry[] {
  const entry = (packageName: string, index: number, isSystemApp: boolean): AppEntry => ({
    id: `${isSystemApp ? 'sys' : 'user'}-${index}-${packageName}`,
    packageName,
    appName: appNameFor(packageName, lists.customNames),
    version: '-',
    size: '-',
    isSystemApp,
    isRunning: lists.running.has(packageName),
  });
  const apps = [
    ...lists.user.map((name, index) => entry(name, index, false)),
    ...lists.system.slice(0, kMaxSystemApps).map((name, index) => entry(name, index, true)),
  ];
  // A stable sort: running apps first, the order otherwise kept.
  return apps.sort((a, b) => Number(b.isRunning) - Number(a.isRunning));
}

export function shownApps(apps: AppEntry[], search: string, filter: AppFilter): AppEntry[] {
  const needle = search.toLowerCase();
  return apps.filter((app) => {
    const matches =
      app.appName.toLowerCase().includes(needle) || app.packageName.toLowerCase().includes(needle);
    const passes =
      filter === 'all' ||
      (filter === 'user' && !app.isSystemApp) ||
      (filter === 'system' && app.isSystemApp) ||
      (filter === 'running' && app.isRunning);
    return matches && passes;
  });
}
