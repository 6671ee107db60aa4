// The phone receiver window (route "/phone-receiver"): its title, its theme from the store's
// "settings", and the receiver screen filling it.

import { useEffect } from 'react';

import { PhoneReceiver } from '@/features/receiver/components/phone-receiver';
import '@/features/receiver/components/phone-receiver.css';
import { storeGet } from '@/lib/shell';
import { applyTheme, normaliseTheme, type ThemeMode } from '@/lib/theme';

export function PhoneReceiverWindow() {
  useEffect(() => {
    document.title = '手机投屏到电脑';
    let mode: ThemeMode = 'system';
    let live = true;
    applyTheme(mode);
    void storeGet<{ themeMode?: unknown }>('settings')
      .then((settings) => {
        if (live) {
          mode = normaliseTheme(settings?.themeMode);
          applyTheme(mode);
        }
      })
      .catch((error: unknown) => console.error('接收窗口主题同步失败:', String(error)));
    const media =
      typeof window.matchMedia === 'function'
        ? window.matchMedia('(prefers-color-scheme: dark)')
        : null;
    const onChange = () => {
      if (mode === 'system') {
        applyTheme(mode);
      }
    };
    media?.addEventListener('change', onChange);
    return () => {
      live = false;
      media?.removeEventListener('change', onChange);
    };
  }, []);
  return <PhoneReceiver />;
}
