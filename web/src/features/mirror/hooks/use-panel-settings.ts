// The settings state both screen panels keep in "mirror_rtsp_settings": every change goes
// through the rules and is saved, but only once the stored record has been loaded.

import { useEffect, useRef, useState } from 'react';

import {
  applyRules,
  kInitialSettings,
  kSettingsKey,
  storedRecord,
  type DirectSettings,
} from '@/features/mirror/utils/direct-settings';
import { storeSave, storeSet } from '@/lib/shell';

async function saveRecord(settings: DirectSettings, failureText: string) {
  try {
    await storeSet(kSettingsKey, storedRecord(settings));
    await storeSave();
  } catch (error) {
    console.error(failureText, String(error));
  }
}

// `failureText` is the console line of a failed save.
export function usePanelSettings(failureText: string) {
  const [settings, setSettings] = useState<DirectSettings>(kInitialSettings);
  const settingsRef = useRef(settings);
  useEffect(() => {
    settingsRef.current = settings;
  });
  const loadedRef = useRef(false);
  const change = (next: DirectSettings) => {
    const ruled = applyRules(next);
    setSettings(ruled);
    if (loadedRef.current) {
      void saveRecord(ruled, failureText);
    }
  };
  return { settings, setSettings, settingsRef, loadedRef, change };
}

const kPickerRefreshMs = 2000;

// While the source picker is open the source list is refreshed every 2 s.
export function usePickerRefresh(open: boolean, refresh: () => void): void {
  const refreshRef = useRef(refresh);
  useEffect(() => {
    refreshRef.current = refresh;
  });
  useEffect(() => {
    if (!open) {
      return;
    }
    const timer = window.setInterval(() => refreshRef.current(), kPickerRefreshMs);
    return () => window.clearInterval(timer);
  }, [open]);
}
