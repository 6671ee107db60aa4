// The sideways drag of the full-height window in vertical full screen: the floating toolbar
// moves the window horizontally, once per animation frame, and the x it ends at is stored per
// orientation 400 ms after the last move.

import { useCallback, useEffect, useMemo, useRef, useState } from 'react';

import { outerPosition, scaleFactor, setPosition } from '@/features/receiver/api/window';
import { useWindowPointer } from '@/features/receiver/hooks/use-window-pointer';

export const kPositionSaveMs = 400;

type Drag = {
  screenX: number;
  outer: { x: number; y: number };
  scale: number;
  targetX: number;
  frame: number;
  target: Element;
  pointerId: number;
};

// `remember` gets each x the window moved to while vertical full screen is on, and `save` the
// last one of a burst.
export function useVerticalDrag(options: {
  vertical: () => boolean;
  remember: (x: number) => void;
  save: (x: number) => void;
}): { dragging: boolean; start(event: React.PointerEvent): void } {
  const drag = useRef<Drag | null>(null);
  const saveTimer = useRef(0);
  const [dragging, setDragging] = useState(false);
  const opts = useRef(options);
  useEffect(() => {
    opts.current = options;
  });

  const end = useCallback(() => {
    const d = drag.current;
    drag.current = null;
    setDragging(false);
    if (d) {
      window.cancelAnimationFrame(d.frame);
      try {
        d.target.releasePointerCapture(d.pointerId);
      } catch {
        // The capture ended with the pointer.
      }
    }
  }, []);

  const start = useCallback((event: React.PointerEvent) => {
    if (event.button !== 0 || drag.current) {
      return;
    }
    const target = event.currentTarget;
    const { pointerId, screenX } = event;
    void Promise.all([outerPosition(), scaleFactor().catch(() => 1)])
      .then(([outer, scale]) => {
        target.setPointerCapture(pointerId);
        drag.current = {
          screenX,
          outer,
          scale: scale || 1,
          targetX: outer.x,
          frame: 0,
          target,
          pointerId,
        };
        setDragging(true);
      })
      .catch(() => {});
  }, []);

  const move = useCallback((event: PointerEvent) => {
    const d = drag.current;
    if (!d) {
      return;
    }
    d.targetX = d.outer.x + (event.screenX - d.screenX) * d.scale;
    if (d.frame !== 0) {
      return;
    }
    d.frame = window.requestAnimationFrame(() => {
      d.frame = 0;
      const x = Math.round(d.targetX);
      void setPosition({ x, y: d.outer.y })
        .then(() => {
          if (!opts.current.vertical()) {
            return;
          }
          opts.current.remember(x);
          window.clearTimeout(saveTimer.current);
          saveTimer.current = window.setTimeout(() => opts.current.save(x), kPositionSaveMs);
        })
        .catch(() => {});
    });
  }, []);
  useWindowPointer(move, end);

  return useMemo(() => ({ dragging, start }), [dragging, start]);
}
