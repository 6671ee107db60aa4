// Listens to a back-end event while the component is mounted; the latest handler is called, so
// callers need not memoise it.

import { useEffect, useRef } from 'react';

import { listen } from '@/lib/bridge';

export function useBridgeEvent<T = unknown>(event: string, handler: (payload: T) => void): void {
  const latest = useRef(handler);
  useEffect(() => {
    latest.current = handler;
  });
  useEffect(() => listen<T>(event, (payload) => latest.current(payload)), [event]);
}
