// Aspect-locked resizing by the window's edges and corners, and the clamp of a stored
// vertical-full-screen x to the monitor. Sizes in logical px.

import { kMinWindow, type Rect } from '@/features/receiver/utils/window-fit';

export type Edge = 'n' | 's' | 'w' | 'e' | 'nw' | 'ne' | 'sw' | 'se';

export type ResizeStart = {
  edge: Edge;
  inner: Rect;
  workArea: { width: number; height: number };
  castMode: boolean;
};

export type ResizeLimits = { aspect: number; minWidth: number; maxWidth: number };

export function resizeLimits(start: ResizeStart): ResizeLimits {
  const aspect = start.inner.width / start.inner.height;
  let minWidth = Math.max(kMinWindow.width, kMinWindow.height * aspect);
  if (start.castMode) {
    minWidth = Math.min(minWidth, start.inner.width);
  }
  const maxWidth = Math.min(start.workArea.width, start.workArea.height * aspect);
  return { aspect, minWidth, maxWidth };
}

const clamp = (v: number, lo: number, hi: number) => Math.min(Math.max(v, lo), hi);

// The inner rectangle after the pointer moved by (dx, dy) since the press.
export function resizedRect(start: ResizeStart, dx: number, dy: number): Rect {
  const { aspect, minWidth, maxWidth } = resizeLimits(start);
  const { edge, inner } = start;
  const corner = edge.length === 2;
  const byWidth = edge === 'w' || edge === 'e' || (corner && Math.abs(dx) >= Math.abs(dy));
  let { x, y } = inner;
  let width: number;
  let height: number;
  if (byWidth) {
    width = clamp(edge.includes('w') ? inner.width - dx : inner.width + dx, minWidth, maxWidth);
    height = width / aspect;
    if (edge.includes('w')) {
      x = inner.x + inner.width - width;
    }
  } else {
    height = clamp(
      edge.includes('n') ? inner.height - dy : inner.height + dy,
      minWidth / aspect,
      maxWidth / aspect,
    );
    width = height * aspect;
    if (edge.includes('n')) {
      y = inner.y + inner.height - height;
    }
  }
  return { x, y, width, height };
}

// The stored x kept on the monitor's horizontal span (the bounds swap for a window wider than
// the monitor).
export function clampStoredX(
  x: number,
  windowWidth: number,
  monitor: { x: number; width: number },
): number {
  const a = monitor.x;
  const b = monitor.x + monitor.width - windowWidth;
  return Math.round(clamp(x, Math.min(a, b), Math.max(a, b)));
}
