import { describe, expect, it } from 'vitest';

import { fitRect } from '@/features/mirror/webrtc/canvas';

describe('the letterbox rectangle', () => {
  it.each([
    [
      'contain, same aspect',
      'contain',
      1280,
      720,
      1920,
      1080,
      { x: 0, y: 0, width: 1920, height: 1080 },
    ],
    [
      'contain, taller source',
      'contain',
      1920,
      1200,
      1920,
      1080,
      { x: 96, y: 0, width: 1728, height: 1080 },
    ],
    [
      'cover crops top and bottom',
      'cover',
      1920,
      1200,
      1920,
      1080,
      { x: 0, y: -60, width: 1920, height: 1200 },
    ],
    [
      'fill takes the canvas',
      'fill',
      800,
      600,
      1920,
      1080,
      { x: 0, y: 0, width: 1920, height: 1080 },
    ],
    [
      'an unknown mode contains',
      'stretch',
      1920,
      1200,
      1920,
      1080,
      { x: 96, y: 0, width: 1728, height: 1080 },
    ],
    // 1366 × 768 in 854 × 480: 853.75 × 480 → 853, odd → 852.
    [
      'odd width made even',
      'contain',
      1366,
      768,
      854,
      480,
      { x: 0, y: 0, width: 852, height: 480 },
    ],
    // 1001 × 1001 in 1280 × 720: 720 × 720 at 280; fill of an odd canvas loses a line.
    ['square source', 'contain', 1001, 1001, 1280, 720, { x: 280, y: 0, width: 720, height: 720 }],
    ['odd canvas filled', 'fill', 10, 10, 855, 481, { x: 0, y: 0, width: 854, height: 480 }],
  ])('%s', (_, mode, vw, vh, cw, ch, expected) => {
    expect(fitRect(mode, vw, vh, cw, ch)).toEqual(expected);
  });
});
