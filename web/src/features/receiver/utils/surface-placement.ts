// When the video surface is placed: next-frame requests collapse into one per frame, throttled
// ones run at once when the last throttled placement is 30 ms old, else once 30 ms after it.
// The clock, timers and frames are handed in so that the schedule can be tested without a page.

export const kSurfaceThrottleMs = 30;

export type Scheduler = {
  now(): number;
  setTimeout(fn: () => void, ms: number): number;
  clearTimeout(id: number): void;
  requestFrame(fn: () => void): number;
  cancelFrame(id: number): void;
};

export type SurfacePlacer = {
  nextFrame(): void;
  throttled(): void;
  cancel(): void;
};

export function createSurfacePlacer(place: () => void, clock: Scheduler): SurfacePlacer {
  let frame: number | null = null;
  let trailing: number | null = null;
  let last = Number.NEGATIVE_INFINITY;
  const runThrottled = () => {
    last = clock.now();
    place();
  };
  return {
    nextFrame() {
      if (frame !== null) {
        return;
      }
      frame = clock.requestFrame(() => {
        frame = null;
        place();
      });
    },
    throttled() {
      if (frame !== null) {
        clock.cancelFrame(frame);
        frame = null;
      }
      if (trailing !== null) {
        return;
      }
      const since = clock.now() - last;
      if (since >= kSurfaceThrottleMs) {
        runThrottled();
        return;
      }
      trailing = clock.setTimeout(() => {
        trailing = null;
        runThrottled();
      }, kSurfaceThrottleMs - since);
    },
    cancel() {
      if (frame !== null) {
        clock.cancelFrame(frame);
        frame = null;
      }
      if (trailing !== null) {
        clock.clearTimeout(trailing);
        trailing = null;
      }
    },
  };
}

export type CssRect = { left: number; top: number; width: number; height: number };

// An element to cut out of the surface: toolbar buttons and the cast bar take no margin and
// keep their own corner radius; the others get an 8 px margin and square corners.
export type CutoutSource = { rect: CssRect; ownShape: boolean; cornerRadius: number };

export type VideoSurfaceCutout = {
  x: number;
  y: number;
  width: number;
  height: number;
  radius: number;
};

export const kCutoutMargin = 8;

export function computeCutouts(
  stage: CssRect,
  sources: CutoutSource[],
  ratio: number,
): VideoSurfaceCutout[] {
  const cutouts: VideoSurfaceCutout[] = [];
  for (const { rect, ownShape, cornerRadius } of sources) {
    if (rect.width <= 0 || rect.height <= 0) {
      continue;
    }
    const margin = ownShape ? 0 : kCutoutMargin;
    const radius = ownShape ? cornerRadius : 0;
    cutouts.push({
      x: Math.round((rect.left - stage.left - margin) * ratio),
      y: Math.round((rect.top - stage.top - margin) * ratio),
      width: Math.round((rect.width + 2 * margin) * ratio),
      height: Math.round((rect.height + 2 * margin) * ratio),
      radius: Math.round(Math.min(radius, rect.width / 2, rect.height / 2) * ratio),
    });
  }
  return cutouts;
}

export type SurfaceRect = { x: number; y: number; width: number; height: number };

export function surfaceRect(stage: CssRect, ratio: number): SurfaceRect {
  return {
    x: Math.round(stage.left * ratio),
    y: Math.round(stage.top * ratio),
    width: Math.max(1, Math.round(stage.width * ratio)),
    height: Math.max(1, Math.round(stage.height * ratio)),
  };
}

export const kWindowRadius = 22;
export const kVideoRadius = 14;

// Square in any full screen and when maximised.
export function windowRadius(square: boolean, ratio: number): number {
  return square ? 0 : Math.round(kWindowRadius * ratio);
}

export function videoRadius(square: boolean, ratio: number): number {
  return square ? 0 : Math.round(kVideoRadius * ratio);
}
