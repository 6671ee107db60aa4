// Aspect-locked resizing by the eight edge handles: the press reads the window's geometry in
// logical px, each pointer move computes the new rectangle, and one animation frame applies the
// latest of them (size first, then the position in physical px).

import { useCallback, useMemo, useRef } from 'react';

import {
  currentMonitor,
  innerPosition,
  innerSize,
  outerPosition,
  scaleFactor,
  setPosition,
  setSize,
} from '@/features/receiver/api/window';
import { useWindowPointer } from '@/features/receiver/hooks/use-window-pointer';
import { resizedRect, type Edge } from '@/features/receiver/utils/window-resize';

type Running = {
  edge: Edge;
  screenX: number;
  screenY: number;
  inner: { x: number; y: number; width: number; height: number };
  inset: { x: number; y: number };
  scale: number;
  workArea: { width: number; height: number };
  castMode: boolean;
  latest: { x: number; y: number; width: number; height: number } | null;
  frame: number;
  target: Element;
  pointerId: number;
};

export function useWindowResize(): {
  start(edge: Edge, event: React.PointerEvent, castMode: boolean): void;
  end(): void;
} {
  const running = useRef<Running | null>(null);
  const starting = useRef(false);

  const end = useCallback(() => {
    const r = running.current;
    running.current = null;
    if (r) {
      window.cancelAnimationFrame(r.frame);
      try {
        r.target.releasePointerCapture(r.pointerId);
      } catch {
        // The capture ended with the pointer.
      }
    }
  }, []);

  const start = useCallback((edge: Edge, event: React.PointerEvent, castMode: boolean) => {
    if (event.button !== 0 || running.current || starting.current) {
      return;
    }
    starting.current = true;
    const target = event.currentTarget;
    const { pointerId, screenX, screenY } = event;
    void (async () => {
      try {
        const [scale, size, position, outer, monitor] = await Promise.all([
          scaleFactor().catch(() => 1),
          innerSize(),
          innerPosition(),
          outerPosition(),
          currentMonitor(),
        ]);
        const s = scale || 1;
        if (size.height <= 0) {
          return;
        }
        const inner = { x: position.x / s, y: position.y / s, ...size };
        const workArea = monitor
          ? {
              width: monitor.workArea.width / monitor.scaleFactor,
              height: monitor.workArea.height / monitor.scaleFactor,
            }
          : { width: size.width * 2, height: size.height * 2 };
        target.setPointerCapture(pointerId);
        running.current = {
          edge,
          screenX,
          screenY,
          inner,
          inset: { x: inner.x - outer.x / s, y: inner.y - outer.y / s },
          scale: s,
          workArea,
          castMode,
          latest: null,
          frame: 0,
          target,
          pointerId,
        };
      } catch {
        // Without the geometry there is no resize.
      } finally {
        starting.current = false;
      }
    })();
  }, []);

  const move = useCallback((event: PointerEvent) => {
    const r = running.current;
    if (!r) {
      return;
    }
    r.latest = resizedRect(
      { edge: r.edge, inner: r.inner, workArea: r.workArea, castMode: r.castMode },
      event.screenX - r.screenX,
      event.screenY - r.screenY,
    );
    if (r.frame !== 0) {
      return;
    }
    r.frame = window.requestAnimationFrame(() => {
      r.frame = 0;
      const rect = r.latest;
      if (!rect || running.current !== r) {
        return;
      }
      void (async () => {
        await setSize({ width: Math.round(rect.width), height: Math.round(rect.height) });
        await setPosition({
          x: Math.round((rect.x - r.inset.x) * r.scale),
          y: Math.round((rect.y - r.inset.y) * r.scale),
        });
      })().catch(() => {});
    });
  }, []);
  useWindowPointer(move, end);

  return useMemo(() => ({ start, end }), [start, end]);
}

export const kResizeEdges: Edge[] = ['n', 's', 'w', 'e', 'nw', 'ne', 'sw', 'se'];
