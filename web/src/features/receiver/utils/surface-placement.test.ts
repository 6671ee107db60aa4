import { describe, expect, it } from 'vitest';

import {
  computeCutouts,
  createSurfacePlacer,
  surfaceRect,
  videoRadius,
  windowRadius,
  type Scheduler,
} from '@/features/receiver/utils/surface-placement';

// A hand-driven clock with timers and animation frames.
function manualClock() {
  let now = 1000;
  let nextId = 1;
  const timers = new Map<number, { at: number; fn: () => void }>();
  const frames = new Map<number, () => void>();
  const clock: Scheduler = {
    now: () => now,
    setTimeout: (fn, ms) => {
      timers.set(nextId, { at: now + ms, fn });
      return nextId++;
    },
    clearTimeout: (id) => timers.delete(id),
    requestFrame: (fn) => {
      frames.set(nextId, fn);
      return nextId++;
    },
    cancelFrame: (id) => frames.delete(id),
  };
  const advance = (ms: number) => {
    const end = now + ms;
    for (;;) {
      const due = [...timers.entries()]
        .filter(([, t]) => t.at <= end)
        .sort((a, b) => a[1].at - b[1].at);
      if (due.length === 0) break;
      const [id, t] = due[0]!;
      timers.delete(id);
      now = t.at;
      t.fn();
    }
    now = end;
  };
  const frame = () => {
    const pending = [...frames.values()];
    frames.clear();
    pending.forEach((fn) => fn());
  };
  return { clock, advance, frame, now: () => now };
}

describe('surface placement schedule', () => {
  it('ten throttled requests in 10 ms: one now, one 30 ms later', () => {
    const { clock, advance } = manualClock();
    const at: number[] = [];
    const placer = createSurfacePlacer(() => at.push(clock.now()), clock);
    for (let i = 0; i < 10; i += 1) {
      placer.throttled();
      advance(1);
    }
    advance(100);
    expect(at).toEqual([1000, 1030]);
  });

  it('collapses next-frame requests, and a throttled one takes their place', () => {
    const { clock, frame, advance } = manualClock();
    let runs = 0;
    const placer = createSurfacePlacer(() => (runs += 1), clock);
    placer.nextFrame();
    placer.nextFrame();
    frame();
    expect(runs).toBe(1);
    placer.nextFrame();
    placer.throttled();
    frame();
    expect(runs).toBe(2);
    placer.throttled();
    placer.cancel();
    advance(100);
    expect(runs).toBe(2);
  });
});

describe('surface geometry', () => {
  const stage = { left: 0, top: 13, width: 400, height: 700 };

  it('cuts the hint with a margin and square corners, bare buttons with their own radius', () => {
    const cutouts = computeCutouts(
      stage,
      [
        { rect: { left: 100, top: 23, width: 32, height: 32 }, ownShape: true, cornerRadius: 10 },
        { rect: { left: 140, top: 23, width: 32, height: 32 }, ownShape: true, cornerRadius: 99 },
        { rect: { left: 10, top: 600, width: 200, height: 40 }, ownShape: false, cornerRadius: 8 },
        { rect: { left: 10, top: 600, width: 0, height: 40 }, ownShape: false, cornerRadius: 0 },
      ],
      1.5,
    );
    expect(cutouts).toEqual([
      { x: 150, y: 15, width: 48, height: 48, radius: 15 },
      // The radius never exceeds half the element.
      { x: 210, y: 15, width: 48, height: 48, radius: 24 },
      { x: 3, y: 869, width: 324, height: 84, radius: 0 },
    ]);
  });

  it('rounds at 150 %: window 33, video 21; square in full screen', () => {
    expect(windowRadius(false, 1.5)).toBe(33);
    expect(videoRadius(false, 1.5)).toBe(21);
    expect(windowRadius(true, 1.5)).toBe(0);
    expect(videoRadius(true, 2)).toBe(0);
    expect(surfaceRect({ left: 0.4, top: 13, width: 0.2, height: 100.5 }, 1.5)).toEqual({
      x: 1,
      y: 20,
      width: 1,
      height: 151,
    });
  });
});
