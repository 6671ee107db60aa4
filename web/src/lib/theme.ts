// Theme helpers shared by every window: the saved mode lives in `settings.themeMode` of
// store.json; the page's root element carries the class "light" exactly when it is not dark.

import { storeGet } from '@/lib/shell';

export type ThemeMode = 'light' | 'dark' | 'system';

export function normaliseTheme(mode: unknown): ThemeMode {
  return mode === 'light' || mode === 'dark' || mode === 'system' ? mode : 'system';
}

export function systemPrefersDark(): boolean {
  return (
    typeof window.matchMedia === 'function' &&
    window.matchMedia('(prefers-color-scheme: dark)').matches
  );
}

export function isDarkTheme(mode: ThemeMode): boolean {
  return mode === 'dark' || (mode === 'system' && systemPrefersDark());
}

export function applyTheme(mode: ThemeMode): boolean {
  const dark = isDarkTheme(mode);
  const root = document.documentElement;
  root.classList.toggle('light', !dark);
  root.classList.remove('dark');
  return dark;
}

export async function initialiseTheme(): Promise<{ mode: ThemeMode; dark: boolean }> {
  try {
    const settings = await storeGet<{ themeMode?: unknown }>('settings');
    const mode = normaliseTheme(settings?.themeMode);
    return { mode, dark: applyTheme(mode) };
  } catch {
    return { mode: 'dark', dark: applyTheme('dark') };
  }
}
