// Proposed names of the exported log bundles.

const two = (value: number) => String(value).padStart(2, '0');

export function localStamp(date: Date): string {
  return (
    `${date.getFullYear()}${two(date.getMonth() + 1)}${two(date.getDate())}_` +
    `${two(date.getHours())}${two(date.getMinutes())}${two(date.getSeconds())}`
  );
}

export function debugBundleName(date: Date, sessionId: string): string {
  const session = sessionId === '' ? '' : `_${sessionId}`;
  return `velmoracast_debug_bundle_${localStamp(date)}${session}.zip`;
}

export function feedbackLogsName(date: Date): string {
  return `velmoracast_logs_${localStamp(date)}.zip`;
}
