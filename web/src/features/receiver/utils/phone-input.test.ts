import { describe, expect, it } from 'vitest';

import {
  createWheelGate,
  isCapturedAlready,
  isRepeat,
  mapToPhone,
  sampleOrientation,
  wheelSwipe,
  type OrientationSampler,
} from '@/features/receiver/utils/phone-input';

const size = (w: number, h: number) => ({
  frameWidth: w,
  frameHeight: h,
  contentX: 0,
  contentY: 0,
  contentWidth: w,
  contentHeight: h,
});

describe('page points on the phone picture', () => {
  // A 1080 × 2160 picture in a 600 × 600 stage at (0, 13): 300 × 600, from x 150.
  const stage = { left: 0, top: 13, width: 600, height: 600 };
  it.each([
    { point: { x: 300, y: 313 }, forced: false, out: { x: 0.5, y: 0.5 } },
    { point: { x: 150, y: 13 }, forced: false, out: { x: 0, y: 0 } },
    { point: { x: 100, y: 313 }, forced: false, out: null }, // on the bars
    { point: { x: 100, y: 700 }, forced: true, out: { x: 0, y: 1 } }, // a drag that left it
  ])('$point forced $forced', ({ point, forced, out }) => {
    expect(mapToPhone(point, stage, size(1080, 2160), forced)).toEqual(out);
  });

  it('maps nothing without a known size', () => {
    expect(mapToPhone({ x: 1, y: 1 }, stage, null, true)).toBeNull();
    expect(mapToPhone({ x: 1, y: 1 }, stage, size(0, 10), true)).toBeNull();
  });
});

describe('wheel swipes', () => {
  it.each([
    { at: { x: 0.4, y: 0.5 }, down: true, start: 0.68, end: 0.32 },
    { at: { x: 0.4, y: 0.1 }, down: false, start: 0.1, end: 0.46 },
    { at: { x: 0.4, y: 0.99 }, down: true, start: 0.99, end: 0.63 },
    { at: { x: 0.4, y: 0.02 }, down: true, start: 0.68, end: 0.32 },
    { at: { x: 0.4, y: 0.9 }, down: false, start: 0.32, end: 0.68 },
  ])('$at.y down $down', ({ at, down, start, end }) => {
    const swipe = wheelSwipe(at, down);
    expect(swipe.start.x).toBe(0.4);
    expect(swipe.start.y).toBeCloseTo(start, 10);
    expect(swipe.end.y).toBeCloseTo(end, 10);
  });

  it('lets one swipe through per 180 ms', () => {
    const gate = createWheelGate();
    expect([0, 100, 179, 180, 300, 360].map(gate)).toEqual([true, false, false, true, false, true]);
  });
});

describe('click gates', () => {
  it.each([
    { dt: 300, dx: 10, double: true },
    { dt: 361, dx: 0, double: false },
    { dt: 100, dx: 13, double: false },
  ])('a second press $dt ms and $dx px later', ({ dt, dx, double }) => {
    expect(isRepeat({ time: 0, x: 0, y: 0 }, { time: dt, x: dx, y: 0 }, 360, 12)).toBe(double);
  });

  it.each([
    { dt: 259, dx: 16, sent: true },
    { dt: 260, dx: 0, sent: false },
    { dt: 10, dx: 17, sent: false },
  ])('a DOM click $dt ms and $dx px after a captured one', ({ dt, dx, sent }) => {
    expect(isCapturedAlready({ time: 0, x: 0, y: 0 }, { time: dt, x: dx, y: 0 })).toBe(sent);
  });
});

describe('orientation samples', () => {
  const run = (samples: boolean[]) =>
    samples
      .reduce<OrientationSampler[]>(
        (states, s) => [...states, sampleOrientation(states[states.length - 1]!, s)],
        [{ landscape: false, candidate: null, count: 0 }],
      )
      .slice(1)
      .map((s) => s.landscape);

  it('never flips on one deviating sample', () => {
    expect(run([false, true, false, true, false])).toEqual([false, false, false, false, false]);
  });

  it('flips on two in a row, and back the same way', () => {
    expect(run([true, true, false, true, false, false])).toEqual([
      false,
      true,
      true,
      true,
      true,
      false,
    ]);
  });
});
