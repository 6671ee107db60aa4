import { describe, expect, it } from 'vitest';

import { castTimeText, shownPosition, steppedPosition } from '@/features/receiver/utils/cast-time';

describe('cast bar times', () => {
  it.each([
    [-1, '--:--'],
    [0, '0:00'],
    [61000, '1:01'],
    [59999, '0:59'],
    [3_600_000, '60:00'],
  ])('%d ms reads %s', (ms, text) => {
    expect(castTimeText(ms)).toBe(text);
  });

  it('shows the dragged position during the hold-off, the reported one after', () => {
    expect(shownPosition(true, 30000, 12000)).toBe(30000);
    expect(shownPosition(false, 30000, 12000)).toBe(12000);
    expect(shownPosition(false, 30000, -1)).toBe(30000);
  });

  it('keeps arrow-key seeks inside the duration', () => {
    expect(steppedPosition(5000, -10000, 60000)).toBe(0);
    expect(steppedPosition(55000, 10000, 60000)).toBe(60000);
  });
});
