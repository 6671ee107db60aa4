// The shell's open dialogs (dialog|open): several files, or one folder.

import { invoke } from '@/lib/bridge';

export async function pickFiles(): Promise<string[]> {
  const answer = await invoke<string[] | string | null>('plugin:dialog|open', { multiple: true });
  if (answer === null) {
    return [];
  }
  return Array.isArray(answer) ? answer : [answer];
}

export function pickFolder(title: string, defaultPath: string) {
  return invoke<string | null>('plugin:dialog|open', { directory: true, title, defaultPath });
}
