// execute_adb_command: runs adb with these arguments; answers its standard output unchanged.

import { invoke } from '@/lib/bridge';

export function executeAdbCommand(args: string[]) {
  return invoke<string>('execute_adb_command', { args });
}
