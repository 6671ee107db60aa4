// log_message: writes one line of the web user interface into the application log.

import { invoke } from '@/lib/bridge';

export type LogLevel = 'info' | 'warn' | 'error';

export type LogMessageInput = {
  msg: string;
  // Without a level the back end takes "info".
  level?: LogLevel;
};

export function logMessage(input: LogMessageInput): Promise<void> {
  const args =
    input.level === undefined ? { msg: input.msg } : { msg: input.msg, level: input.level };
  return invoke<void>('log_message', args);
}
