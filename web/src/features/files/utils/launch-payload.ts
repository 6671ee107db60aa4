// The file browser window's launch target: JSON, in the window address also URL-safe Base64
// (its padding may be lost on the way).

import type { LaunchTarget } from '@/features/files/types/webdav';

export function decodeRoutePayload(text: string): LaunchTarget {
  let base64 = text.replace(/-/g, '+').replace(/_/g, '/');
  while (base64.length % 4 !== 0) {
    base64 += '=';
  }
  const binary = atob(base64);
  const bytes = Uint8Array.from(binary, (char) => char.charCodeAt(0));
  return parseLaunchTarget(new TextDecoder('utf-8', { fatal: true }).decode(bytes));
}

export function parseLaunchTarget(json: string): LaunchTarget {
  const value: unknown = JSON.parse(json);
  if (
    value === null ||
    typeof value !== 'object' ||
    typeof (value as { ip?: unknown }).ip !== 'string'
  ) {
    throw new Error('not a launch target');
  }
  return value as LaunchTarget;
}
