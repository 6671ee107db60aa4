// Peers and the transfer inbox are not authenticated: opening what may run as a program first
// asks the user.

import { confirmModal } from '@/lib/ui/notify';

export const kExecutableQuestion = '该文件可能是可执行程序，确定要打开吗？';

const kExecutableExtensions = new Set([
  'apk',
  'exe',
  'bat',
  'cmd',
  'ps1',
  'sh',
  'desktop',
  'appimage',
]);

export function isPossiblyExecutable(name: string): boolean {
  const dot = name.lastIndexOf('.');
  if (dot < 0) {
    return false;
  }
  return kExecutableExtensions.has(name.slice(dot + 1).toLowerCase());
}

// True when the file may be opened: not executable-looking, or the user agreed.
export async function confirmOpenIfExecutable(name: string): Promise<boolean> {
  if (!isPossiblyExecutable(name)) {
    return true;
  }
  return confirmModal({
    title: '打开文件',
    text: kExecutableQuestion,
    okLabel: '打开',
    cancelLabel: '取消',
  });
}
