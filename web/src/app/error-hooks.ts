// The page's three error hooks: each sends one error line to the application log.

import { writeLog } from '@/lib/log';

export function reportUiError(error: unknown, info: { componentStack?: string | null }): void {
  void writeLog(`[UI Error] ${String(error)} \nInfo: ${info.componentStack ?? ''}`, 'error', true);
}

export function installGlobalErrorHooks(target: Window): void {
  target.addEventListener('unhandledrejection', (event) => {
    void writeLog(`[Unhandled Promise Rejection] ${String(event.reason)}`, 'error', true);
  });
  target.addEventListener('error', (event) => {
    void writeLog(
      `[Global Error] ${event.message} at ${event.filename}:${event.lineno}:${event.colno}`,
      'error',
      true,
    );
  });
}
