// The developer's debug sink on the loopback address. Posted to only while runtime debug is
// on, so that an ordinary run sends nothing to a port that someone else may own.

import { mirrorStore } from '@/features/mirror/store';

const kSinkUrl = 'http://127.0.0.1:7777/event';

export function postDebugEvent(
  hypothesisId: string,
  location: string,
  msg: string,
  data: Record<string, unknown>,
): void {
  if (!mirrorStore.get().runtimeDebugEnabled || typeof fetch !== 'function') {
    return;
  }
  const body = {
    sessionId: 'webrtc-fitmode',
    runId: 'pre-fix',
    hypothesisId,
    location,
    msg,
    data,
    ts: Date.now(),
  };
  fetch(kSinkUrl, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  }).catch(() => undefined);
}
