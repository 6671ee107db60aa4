import { describe, expect, it } from 'vitest';

import { clampStoredX, resizedRect, type Edge } from '@/features/receiver/utils/window-resize';

const start = (edge: Edge, castMode = false) => ({
  edge,
  inner: { x: 500, y: 200, width: 400, height: 800 },
  workArea: { width: 1920, height: 1040 },
  castMode,
});

describe('aspect-locked resize', () => {
  it.each([
    // From the west: the right edge (900) stays, never narrower than max(300, 420 × 0.5).
    { edge: 'w', dx: 50, dy: 0, out: { x: 550, y: 200, width: 350, height: 700 } },
    { edge: 'w', dx: 300, dy: 0, out: { x: 600, y: 200, width: 300, height: 600 } },
    { edge: 'e', dx: 40, dy: 90, out: { x: 500, y: 200, width: 440, height: 880 } },
    // Growing is bounded by the work area's height: 1040 × 0.5 = 520 wide.
    { edge: 'e', dx: 900, dy: 0, out: { x: 500, y: 200, width: 520, height: 1040 } },
    // A corner moved mostly downwards follows the height.
    { edge: 'se', dx: 10, dy: 100, out: { x: 500, y: 200, width: 450, height: 900 } },
    // From the north-west with the height leading: the bottom (1000) stays.
    { edge: 'nw', dx: 5, dy: -100, out: { x: 500, y: 100, width: 450, height: 900 } },
    { edge: 'n', dx: 0, dy: 50, out: { x: 500, y: 250, width: 375, height: 750 } },
  ] as const)('$edge by $dx,$dy', ({ edge, dx, dy, out }) => {
    expect(resizedRect(start(edge), dx, dy)).toEqual(out);
  });

  it('lets a cast window shrink only to its current width when that is smaller', () => {
    const narrow = { ...start('e', true), inner: { x: 0, y: 0, width: 280, height: 160 } };
    // max(300, 420 × 1.75) = 735 outside cast mode; in cast mode the current 280.
    expect(resizedRect(narrow, -50, 0).width).toBe(280);
  });
});

describe('stored vertical full-screen x', () => {
  it.each([
    { x: 5000, out: 1480 }, // beyond the right edge: the right edges meet
    { x: -40, out: 0 },
    { x: 700.4, out: 700 },
  ])('$x → $out', ({ x, out }) => {
    expect(clampStoredX(x, 440, { x: 0, width: 1920 })).toBe(out);
  });

  it('swaps the bounds for a window wider than the monitor', () => {
    expect(clampStoredX(0, 2000, { x: 0, width: 1920 })).toBe(0);
    expect(clampStoredX(-100, 2000, { x: 0, width: 1920 })).toBe(-80);
  });
});
