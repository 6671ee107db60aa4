// The main window: sidebar, the current view, the dialogs and the main window's start-up work
// (runtime-debug flags, cast-receiver settings, update check, GStreamer prewarm) and its
// reactions to tray and menu events.

import { useEffect, useRef, useState, type ReactNode } from 'react';

import { createPhoneReceiverWindow } from '@/features/main/api/create-phone-receiver-window';
import { createTvWindow } from '@/features/main/api/create-tv-window';
import { getDebugDiagnostics } from '@/features/main/api/get-debug-diagnostics';
import { openFileExternally } from '@/features/main/api/open-file-externally';
import { prewarmGstreamer } from '@/features/main/api/prewarm-gstreamer';
import { setCastNetworkAdapter } from '@/features/main/api/set-cast-network-adapter';
import { setCastReceiverEnabled } from '@/features/main/api/set-cast-receiver-enabled';
import { setTrayMirrorText } from '@/features/main/api/set-tray-mirror-text';
import { AudioSetupModal } from '@/features/main/components/audio-setup-modal';
import { CustomerServiceDialog } from '@/features/main/components/customer-service-dialog';
import { kIcons } from '@/features/main/components/icons';
import { SettingsModal } from '@/features/main/components/settings-modal';
import { SidebarNav } from '@/features/main/components/sidebar-nav';
import { UpdateModal } from '@/features/main/components/update-modal';
import { WindowControls } from '@/features/main/components/window-controls';
import { kNoMirroring, type MirrorBinding } from '@/features/main/types/mirror-binding';
import { trayMirrorText, type ConnectedDevice } from '@/features/main/utils/tray-text';
import { checkForUpdate, type UpdateCheckResult } from '@/features/main/utils/update-check';
import { listen } from '@/lib/bridge';
import { writeLog } from '@/lib/log';
import { storeGet, windowCall } from '@/lib/shell';
import { sidebarTabs, visibleTabs, type TabId } from '@/lib/sidebar-tabs';
import { useStore } from '@/lib/store';
import { initialiseTheme } from '@/lib/theme';
import { toast } from '@/lib/ui/notify';

export type ViewId = 'mirror' | 'transfer' | 'media' | 'transcode';

// What the views of other subsystems receive; the root supplies them.
export type MainViews = {
  mirror: () => ReactNode;
  media: () => ReactNode;
  transfer: (props: { device: ConnectedDevice; active: boolean }) => ReactNode;
  transcode: (props: { active: boolean }) => ReactNode;
};

export type RuntimeDebugFlags = { enabled: boolean; senderVerboseLogs: boolean };

const kNoDebug: RuntimeDebugFlags = { enabled: false, senderVerboseLogs: false };
const kEmptyUpdate: UpdateCheckResult = {
  hasUpdate: false,
  latestVersion: '',
  currentVersion: '',
  releaseNotes: '',
  downloadUrl: '',
};
const kSoundPreferences = '/System/Library/PreferencePanes/Sound.prefPane';

const isView = (id: string): id is ViewId =>
  id === 'mirror' || id === 'transfer' || id === 'media' || id === 'transcode';

async function readRuntimeDebugFlags(): Promise<RuntimeDebugFlags> {
  try {
    const d = await getDebugDiagnostics();
    const enabled = d.runtime_debug_enabled === true;
    return { enabled, senderVerboseLogs: enabled && d.runtime_debug_sender_verbose_logs === true };
  } catch {
    return kNoDebug;
  }
}

async function syncCastReceiver(): Promise<void> {
  try {
    const settings = await storeGet<{ castAdapterId?: string; castReceiverEnabled?: boolean }>(
      'settings',
    );
    await setCastNetworkAdapter(settings?.castAdapterId ? settings.castAdapterId : null);
    await setCastReceiverEnabled(settings?.castReceiverEnabled ?? true);
  } catch (error) {
    console.error('Failed to sync cast receiver settings:', String(error));
  }
}

export function MainLayout({
  views,
  mirror = kNoMirroring,
}: {
  views: MainViews;
  mirror?: MirrorBinding;
}) {
  const [view, setView] = useState<ViewId>('mirror');
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [serviceOpen, setServiceOpen] = useState(false);
  const [audioOpen, setAudioOpen] = useState(false);
  const [updateOpen, setUpdateOpen] = useState(false);
  const [update, setUpdate] = useState<UpdateCheckResult>(kEmptyUpdate);
  const { streaming, device } = mirror.useStatus();
  const nativeWebRtc = mirror.useNativeWebRtcPolicy();
  const tabs = useStore(sidebarTabs);
  const viewRef = useRef(view);
  const previousView = useRef(view);

  useEffect(() => {
    viewRef.current = view;
    if (previousView.current !== view) {
      void writeLog(
        `[Mirror] currentView changed ${previousView.current} -> ${view}, isStreaming=${streaming}`,
        'info',
      );
      previousView.current = view;
    }
  }, [view, streaming]);

  const runUpdateCheck = async (manual: boolean) => {
    const result = await checkForUpdate();
    setUpdate(result);
    if (!manual) {
      return;
    }
    if (result.hasUpdate) {
      setUpdateOpen(true);
    } else {
      toast('info', '当前已是最新版本');
    }
  };

  const streamingRef = useRef(streaming);
  useEffect(() => {
    streamingRef.current = streaming;
  }, [streaming]);

  useEffect(() => {
    void (async () => {
      mirror.setRuntimeDebug(await readRuntimeDebugFlags());
      void syncCastReceiver();
      await runUpdateCheck(false);
    })();
    const unmountMirroring = mirror.mount({
      currentView: () => viewRef.current,
      showView: setView,
    });
    const unlisteners = [
      listen<string>('navigate-to', (payload) => {
        if (payload === 'media-library') {
          setView('media');
        }
      }),
      listen('open-settings', () => setSettingsOpen(true)),
    ];
    void initialiseTheme();
    const prewarm = window.setTimeout(() => {
      prewarmGstreamer().catch((error: unknown) =>
        console.error('prewarm_gstreamer failed:', String(error)),
      );
    }, 1500);
    return () => {
      window.clearTimeout(prewarm);
      void writeLog(
        `[Mirror] MainLayout unmounted currentView=${viewRef.current} isStreaming=${streamingRef.current}`,
        'warn',
      );
      for (const unlisten of unlisteners) {
        unlisten();
      }
      unmountMirroring();
    };
    // The start-up runs once per main layout.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    setTrayMirrorText(trayMirrorText(device, streaming)).catch((error: unknown) =>
      console.error('set_tray_mirror_text failed:', String(error)),
    );
  }, [device, streaming]);

  // A hidden current tab sends the view back to mirroring.
  const visibleIds = visibleTabs(tabs).map((tab) => tab.id as string);
  const visibleKey = visibleIds.join(',');
  useEffect(() => {
    if (tabs.loaded && !visibleKey.split(',').includes(viewRef.current)) {
      setView('mirror');
    }
  }, [visibleKey, tabs.loaded]);

  const selectTab = async (tab: TabId) => {
    if (tab === 'tvconsole') {
      try {
        await windowCall('set_focus', 'tv-console');
      } catch {
        await createTvWindow().catch((error: unknown) =>
          console.error('create_tv_window failed:', String(error)),
        );
      }
      return;
    }
    if (isView(tab)) {
      setView(tab);
    }
  };

  return (
    <div className="main-layout">
      <aside className="sidebar">
        <div className="sidebar-brand drag-region" data-drag-region="">
          <img src="/logo.png" alt="" width={32} height={32} style={{ borderRadius: 8 }} />
          <span>Velmora投屏</span>
        </div>
        <SidebarNav
          activeTab={view}
          onSelect={(tab) => void selectTab(tab)}
          onOpenSettings={() => setSettingsOpen(true)}
        />
        <div className="sidebar-footer">
          <button
            type="button"
            title="手机投屏到电脑"
            onClick={() =>
              void createPhoneReceiverWindow().catch((error: unknown) =>
                console.error('create_phone_receiver_window failed:', String(error)),
              )
            }
          >
            {kIcons.smartphone}
            <span>手机投屏</span>
          </button>
          <button type="button" title="反馈问题" onClick={() => setServiceOpen(true)}>
            {kIcons.message}
            <span>反馈问题</span>
          </button>
          <button type="button" title="打开设置" onClick={() => setSettingsOpen(true)}>
            {kIcons.gear}
            <span>设置</span>
            {update.hasUpdate && <span className="badge badge-red">新版本</span>}
          </button>
        </div>
      </aside>
      <main className="main-area">
        <div className="main-topbar">
          <div className="drag-region" data-drag-region="" />
          <WindowControls />
        </div>
        <div className="content-area">
          {view === 'mirror' && <div className="view">{views.mirror()}</div>}
          <div className="view" hidden={view !== 'media'}>
            {views.media()}
          </div>
          <div className="view" hidden={view !== 'transfer'}>
            {views.transfer({ device, active: view === 'transfer' })}
          </div>
          <div className="view" hidden={view !== 'transcode'}>
            {views.transcode({ active: view === 'transcode' })}
          </div>
        </div>
      </main>
      <UpdateModal
        isOpen={updateOpen}
        latestVersion={update.latestVersion}
        currentVersion={update.currentVersion}
        releaseNotes={update.releaseNotes}
        downloadUrl={update.downloadUrl}
        onClose={() => setUpdateOpen(false)}
      />
      <SettingsModal
        isOpen={settingsOpen}
        hasUpdate={update.hasUpdate}
        onClose={() => {
          setSettingsOpen(false);
          void readRuntimeDebugFlags().then(mirror.setRuntimeDebug);
        }}
        onCheckUpdate={() => void runUpdateCheck(true)}
        onMirrorProtocolChanged={mirror.setPreferredProtocol}
        nativeWebRtc={nativeWebRtc}
      />
      <mirror.Overlay />
      <CustomerServiceDialog isOpen={serviceOpen} onClose={() => setServiceOpen(false)} />
      <AudioSetupModal
        isOpen={audioOpen}
        onClose={() => setAudioOpen(false)}
        onOpenSettings={() =>
          void openFileExternally(kSoundPreferences).catch((error: unknown) =>
            console.error('Failed to open sound settings:', String(error)),
          )
        }
      />
    </div>
  );
}
