import { describe, expect, it } from 'vitest';

import { applyTheme, initialiseTheme, normaliseTheme } from '@/lib/theme';
import { installFakeBridge } from '@/testing/fake-bridge';

describe('theme', () => {
  it('an unknown mode counts as system', () => {
    expect(['light', 'dark', 'system', 'neon', undefined].map(normaliseTheme)).toEqual([
      'light',
      'dark',
      'system',
      'system',
      'system',
    ]);
  });

  it('the root element has "light" exactly when not dark and never "dark"', () => {
    document.documentElement.classList.add('dark');
    expect(applyTheme('light')).toBe(false);
    expect(document.documentElement.className).toBe('light');
    expect(applyTheme('dark')).toBe(true);
    expect(document.documentElement.className).toBe('');
  });

  it('reads the saved mode, and falls back to dark when the store fails', async () => {
    const bridge = installFakeBridge()
      .answer('plugin:store|load', null)
      .answer('plugin:store|get', { value: { themeMode: 'light' }, exists: true });
    expect(await initialiseTheme()).toEqual({ mode: 'light', dark: false });
    bridge.fail('plugin:store|get', 'store broken');
    expect(await initialiseTheme()).toEqual({ mode: 'dark', dark: true });
  });
});
