import { describe, expect, it } from 'vitest';

import {
  fitCastWindow,
  minimumFor,
  placeInWorkArea,
  sizedWindowSize,
  type Monitor,
} from '@/features/receiver/utils/window-fit';

// A 1920 × 1080 physical monitor.
const monitor = (scale: number, workHeight: number): Monitor => ({
  position: { x: 0, y: 0 },
  size: { width: 1920, height: 1080 },
  scaleFactor: scale,
  workArea: { x: 0, y: 0, width: 1920, height: workHeight },
});

describe('the first fit and the sized window set', () => {
  it.each([
    // video, monitor, restoring, target height, chrome → window
    { video: [1920, 1080], m: monitor(1, 1040), restoring: false, target: null, out: [896, 540] },
    // A portrait video is kept at least 480 wide, then the height limits it.
    { video: [1080, 1920], m: monitor(1, 1040), restoring: false, target: null, out: [480, 540] },
    // At 150 % the screen is 1280 × 720 logical.
    { video: [1920, 1080], m: monitor(1.5, 1040), restoring: false, target: null, out: [576, 360] },
    // Restoring to 700 with the stage's own chrome (26 px, no sides) gives 1198 × 700, which
    // the sized window set brings down to the half screen, the chrome kept.
    { video: [1920, 1080], m: monitor(1, 1040), restoring: true, target: 700, out: [914, 540] },
    // Restoring never goes below the window's minimum height.
    { video: [1920, 1080], m: monitor(1, 1040), restoring: true, target: 200, out: [700, 420] },
  ])('$video on $m.scaleFactor, restoring $restoring', ({ video, m, restoring, target, out }) => {
    const chrome = { page: { width: 1000, height: 626 }, stage: { width: 1000, height: 600 } };
    const fitted = fitCastWindow({
      videoWidth: video[0]!,
      videoHeight: video[1]!,
      monitor: m,
      restoring,
      targetHeight: target,
      chrome,
    });
    const sized = sizedWindowSize(fitted, m, restoring ? chrome : null);
    expect([sized.width, sized.height]).toEqual(out);
  });

  it('scales only the video part to the half-screen limit', () => {
    const m = monitor(1, 1040);
    expect(sizedWindowSize({ width: 1600, height: 1000 }, m, null)).toEqual({
      width: 837,
      height: 540,
    });
    expect(sizedWindowSize({ width: 700, height: 500 }, m, null)).toEqual({
      width: 700,
      height: 500,
    });
    expect(sizedWindowSize({ width: 700, height: 500 }, null, null)).toEqual({
      width: 700,
      height: 500,
    });
    expect(minimumFor({ width: 200, height: 900 })).toEqual({ width: 200, height: 420 });
  });

  it('places the first fit centred 30 px below the top and keeps others inside', () => {
    const work = { x: 0, y: 0, width: 1920, height: 1040 };
    expect(placeInWorkArea({ x: 5, y: 5 }, { width: 896, height: 540 }, work, 1, true)).toEqual({
      x: 512,
      y: 30,
    });
    expect(placeInWorkArea({ x: 5, y: 5 }, { width: 896, height: 540 }, work, 1.5, true)).toEqual({
      x: 512,
      y: 45,
    });
    expect(
      placeInWorkArea({ x: 1800, y: -20 }, { width: 896, height: 540 }, work, 1, false),
    ).toEqual({ x: 1024, y: 0 });
  });
});
