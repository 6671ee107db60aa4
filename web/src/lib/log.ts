// Writes a line of the web user interface into the application log. A failure never reaches
// the caller: the root's lines print it to the console, everyone else ignores it.

import { invoke } from '@/lib/bridge';

export type LogLevel = 'info' | 'warn' | 'error';

export async function writeLog(msg: string, level?: LogLevel, reportFailure = false) {
  try {
    await invoke('log_message', level === undefined ? { msg } : { msg, level });
  } catch (error) {
    if (reportFailure) {
      console.error('log_message failed:', String(error));
    }
  }
}

// "<prefix> <value as two-space JSON>", the form of lines that carry a value.
export function withJson(text: string, value: unknown): string {
  return value === undefined ? text : `${text} ${JSON.stringify(value, null, 2)}`;
}
