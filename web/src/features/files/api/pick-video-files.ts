// The shell's open dialog for several video files.

import { invoke } from '@/lib/bridge';

export async function pickVideoFiles(extensions: string[]): Promise<string[]> {
  const answer = await invoke<string[] | string | null>('plugin:dialog|open', {
    multiple: true,
    filters: [{ name: 'Video', extensions }],
  });
  if (answer === null) {
    return [];
  }
  return Array.isArray(answer) ? answer : [answer];
}
