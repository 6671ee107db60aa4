// The cast status source: the status at start and from each "cast-receiver-status" event, and
// the metadata polled every second while a cast plays (only newer revisions travel).

import { useEffect, useRef, useState } from 'react';

import { getCastMetadata, getCastStatus, onCastStatus } from '@/features/receiver/api/cast';
import { logInfo, logWarn } from '@/features/receiver/api/receiver';
import type { CastMetadata, CastReceiverStatus } from '@/features/receiver/types/receiver';

export const kMetadataPollMs = 1000;

export function useCast(): { status: CastReceiverStatus | null; metadata: CastMetadata | null } {
  const [status, setStatus] = useState<CastReceiverStatus | null>(null);
  const [metadata, setMetadata] = useState<CastMetadata | null>(null);
  const statusRef = useRef<CastReceiverStatus | null>(null);
  const revision = useRef(0);

  useEffect(() => {
    let live = true;
    const apply = (next: CastReceiverStatus | null) => {
      statusRef.current = next;
      setStatus(next);
    };
    void (async () => {
      let first: CastReceiverStatus | null = null;
      try {
        first = await getCastStatus();
      } catch (error) {
        void logWarn(`[Cast] useCast get_cast_status 失败: ${String(error)}`).catch(() => {});
      }
      if (!live) {
        return;
      }
      const text = first === null ? 'null' : JSON.stringify(first).slice(0, 400);
      void logInfo(`[Cast] useCast 初始状态: ${text}`).catch(() => {});
      // An event that came first is newer than the answer.
      if (statusRef.current === null) {
        apply(first);
      }
    })();
    const unlisten = onCastStatus((payload) => apply(payload));
    const poll = async () => {
      if (!statusRef.current?.playback?.active) {
        revision.current = 0;
        setMetadata(null);
        return;
      }
      try {
        const next = await getCastMetadata(revision.current);
        if (live && next !== null) {
          revision.current = next.revision;
          setMetadata(next);
        }
      } catch {
        // The next tick asks again.
      }
    };
    void poll();
    const timer = window.setInterval(() => void poll(), kMetadataPollMs);
    return () => {
      live = false;
      unlisten();
      window.clearInterval(timer);
    };
  }, []);

  return { status, metadata };
}
