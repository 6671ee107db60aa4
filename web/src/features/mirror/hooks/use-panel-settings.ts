// The settings state both screen panels keep in "mirror_rtsp_settings": every change goes
// through the rules and is saved, but only once the stored record has been loaded.

import { useEffect, useRef, useState } from 'react';

import type { DeviceRecord } from '@/features/mirror/types/device';
import {
  applyRules,
  isLow4k,
  kInitialSettings,
  kSettingsKey,
  storedRecord,
  type DirectSettings,
} from '@/features/mirror/utils/direct-settings';
import { storeSave, storeSet } from '@/lib/shell';
import { toast } from '@/lib/ui/notify';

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

type PickerOptions = {
  connectedDevice: DeviceRecord | null;
  onOpenConnectModal: () => void;
  onRefreshSources: () => void;
  setPickerOpen: (open: boolean) => void;
  // The tiles a confirmation may name.
  choosable: readonly { id: string }[];
  settings: DirectSettings;
  // Runs once a tile is confirmed, after the low-bitrate warning.
  onConfirmed: () => void;
  // Runs before the picker opens, after the source list was asked for.
  beforeOpen?: () => void;
};

// The screen panels' start and confirm: the picker opens only with a television connected, and
// a double click confirms the tile it selects, before the selection has come back down.
export function usePickerActions(options: PickerOptions) {
  const start = () => {
    if (options.connectedDevice === null) {
      toast('warning', '请先连接设备');
      options.onOpenConnectModal();
      return;
    }
    options.onRefreshSources();
    options.beforeOpen?.();
    options.setPickerOpen(true);
  };
  const confirm = (id: string) => {
    if (!options.choosable.some((source) => source.id === id)) {
      toast('warning', '请选择要投屏的屏幕');
      return;
    }
    options.setPickerOpen(false);
    if (isLow4k(options.settings)) {
      toast('warning', '4K 建议至少 15Mbps，否则主观清晰度通常会有所降低');
    }
    options.onConfirmed();
  };
  return { start, confirm };
}
