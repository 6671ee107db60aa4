// The developer event collector on 127.0.0.1:7777. Used only while runtime debugging is on, so
// a normal run never knocks on a local port; every failure is ignored.

import { serviceSettings } from '@/lib/service-settings';

export type DebugEvent = {
  hypothesisId: string;
  location: string;
  msg: string;
  data?: Record<string, unknown>;
};

export function postDebugEvent(runtimeDebugEnabled: boolean, event: DebugEvent): void {
  if (!runtimeDebugEnabled) {
    return;
  }
  const body = {
    sessionId: 'webrtc-fitmode',
    runId: 'pre-fix',
    hypothesisId: event.hypothesisId,
    location: event.location,
    msg: event.msg,
    data: event.data ?? {},
    ts: Date.now(),
  };
  try {
    fetch(serviceSettings().debugEventCollectorUrl, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    }).catch(() => undefined);
  } catch {
    // fire and forget
  }
}
