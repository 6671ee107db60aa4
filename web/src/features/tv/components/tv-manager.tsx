// The television console's screen: connection and device dialogs, the sidebar and the section
// shown for the connected television. Its state lives while the console is mounted.

import { useCallback, useEffect, useRef, useState } from 'react';

import { installApk } from '@/features/tv/api/install-apk';
import { pickApkFile } from '@/features/tv/api/pick-files';
import { scanLocalNetwork } from '@/features/tv/api/scan-local-network';
import { listenWindowDrags } from '@/features/tv/api/window-drag';
import { AppsSection } from '@/features/tv/components/apps-section';
import {
  DeviceDialog,
  type ManualAddress,
  manualTarget,
} from '@/features/tv/components/device-dialog';
import { InfoSection } from '@/features/tv/components/info-section';
import { InstallSection } from '@/features/tv/components/install-section';
import { RenameDialog } from '@/features/tv/components/rename-dialog';
import { ScreenSection } from '@/features/tv/components/screen-section';
import { SettingsDialog } from '@/features/tv/components/settings-dialog';
import { TvSidebar } from '@/features/tv/components/tv-sidebar';
import { WelcomeView } from '@/features/tv/components/welcome-view';
import { useAppList } from '@/features/tv/hooks/use-app-list';
import { useScreenCapture } from '@/features/tv/hooks/use-screen-capture';
import { useTvConnection } from '@/features/tv/hooks/use-tv-connection';
import {
  type AppEntry,
  deviceTarget,
  type ScannedDevice,
  type Section,
} from '@/features/tv/types/tv';
import {
  readAutoConnect,
  readLastDevice,
  writeAutoConnect,
} from '@/features/tv/utils/console-storage';
import { fileNameOf, manualPort } from '@/features/tv/utils/console-text';
import { nameScanned, shownScanned } from '@/features/tv/utils/scanned-devices';
import { toast } from '@/lib/ui/notify';

const kInvalidApk = '请拖入有效的 APK 文件';

export function TVManager() {
  const [section, setSection] = useState<Section>('install');
  const [autoConnect, setAutoConnect] = useState(readAutoConnect);
  // The last device's address fills the manual fields.
  const [address, setAddress] = useState<ManualAddress>(() => {
    const last = readLastDevice();
    const parts = last.ip.split('.');
    return parts.length === 4
      ? { segments: parts, portText: String(last.port) }
      : { segments: ['192', '168', '0', '0'], portText: '5555' };
  });
  const [hoverTarget, setHoverTarget] = useState<string | null>(null);
  const [deviceDialogOpen, setDeviceDialogOpen] = useState(false);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [scanning, setScanning] = useState(false);
  const [scanned, setScanned] = useState<ScannedDevice[]>([]);
  const [filter, setFilter] = useState('');
  const [installing, setInstalling] = useState<string | null>(null);
  const [dragging, setDragging] = useState(false);
  const [renaming, setRenaming] = useState<AppEntry | null>(null);

  const appList = useAppList();
  const connection = useTvConnection({
    afterConnect: appList.refresh,
    afterDisconnect: appList.clear,
    onConnected: () => setDeviceDialogOpen(false),
  });
  const { device, lastDevice, connect } = connection;
  const target = device.isConnected ? deviceTarget(device) : null;
  const capture = useScreenCapture(target, section === 'screen');

  const scan = useCallback(async () => {
    setScanning(true);
    try {
      const found = nameScanned(await scanLocalNetwork());
      setScanned(found);
      if (found.length === 0) {
        toast('info', '未扫描到设备，请尝试手动连接');
      }
    } catch (error) {
      toast('warning', `扫描失败: ${String(error)}`);
    }
    setScanning(false);
  }, []);

  const openDevices = () => {
    setDeviceDialogOpen(true);
    if (scanned.length === 0 && !scanning) {
      void scan();
    }
  };

  // Once per mount: the last device is connected when the setting wants it.
  const started = useRef(false);
  useEffect(() => {
    if (started.current) {
      return;
    }
    started.current = true;
    const last = readLastDevice();
    if (last.ip !== '' && readAutoConnect()) {
      void connect(last.ip, last.port);
    }
  }, [connect]);

  const manualConnect = () => {
    const ip = address.segments.join('.');
    const port = manualPort(address.portText);
    if (connection.cancelRunning(manualTarget(address))) {
      return;
    }
    if (address.segments.some((segment) => segment === '')) {
      toast('warning', '请填写完整的 IP 地址');
      return;
    }
    void connect(ip, port);
  };

  // The install itself, from the dialog or a drop.
  const targetRef = useRef(target);
  useEffect(() => {
    targetRef.current = target;
  }, [target]);
  const refreshApps = appList.refresh;
  const install = useCallback(
    async (path: string, name: string) => {
      const deviceId = targetRef.current;
      if (deviceId === null) {
        toast('warning', '请先连接设备');
        return;
      }
      setInstalling(name);
      toast('info', `开始安装 ${name}...`);
      try {
        await installApk(deviceId, path);
        toast('success', `${name} 安装成功`);
        await refreshApps(deviceId);
      } catch (error) {
        toast('error', `安装失败: ${String(error)}`);
      }
      setInstalling(null);
    },
    [refreshApps],
  );

  const pickAndInstall = async () => {
    try {
      const path = await pickApkFile();
      if (typeof path === 'string' && path !== '') {
        await install(path, fileNameOf(path));
      }
    } catch (error) {
      toast('error', String(error));
    }
  };

  const dropOnZone = (file: File | undefined) => {
    if (file === undefined || !file.name.endsWith('.apk')) {
      toast('warning', kInvalidApk);
      return;
    }
    const path = (file as File & { path?: string }).path;
    if (path === undefined || path === '') {
      toast('error', '无法获取文件路径 (请尝试重启应用或使用选择按钮)');
      return;
    }
    void install(path, file.name);
  };

  // The shell's drags over the window; the page's own file drops are kept from the engine.
  useEffect(() => {
    const stop = listenWindowDrags({
      enter: () => {
        setSection('install');
        setDragging(true);
      },
      leave: () => setDragging(false),
      drop: (paths) => {
        setDragging(false);
        setSection('install');
        const path = paths[0] ?? '';
        const name = fileNameOf(path);
        if (path !== '' && name.toLowerCase().endsWith('.apk')) {
          void install(path, name);
        } else {
          toast('warning', kInvalidApk);
        }
      },
    });
    const suppress = (event: DragEvent) => event.preventDefault();
    document.addEventListener('dragover', suppress);
    document.addEventListener('drop', suppress);
    return () => {
      stop();
      document.removeEventListener('dragover', suppress);
      document.removeEventListener('drop', suppress);
    };
  }, [install]);

  const changeAutoConnect = (on: boolean) => {
    setAutoConnect(on);
    writeAutoConnect(on);
  };

  let content;
  if (target === null) {
    content = <WelcomeView onConnect={openDevices} />;
  } else if (section === 'install') {
    content = (
      <InstallSection
        installing={installing}
        dragging={dragging}
        onDragging={setDragging}
        onPick={() => void pickAndInstall()}
        onDropFile={dropOnZone}
      />
    );
  } else if (section === 'apps') {
    content = (
      <AppsSection
        apps={appList.apps}
        onStart={(app) => void appList.start(target, app)}
        onStop={(app) => void appList.stop(target, app)}
        onUninstall={(app) => void appList.uninstall(target, app)}
        onRename={setRenaming}
      />
    );
  } else if (section === 'info') {
    content = <InfoSection device={device} onRefresh={connection.refreshDetails} />;
  } else {
    content = (
      <ScreenSection
        connected={device.isConnected}
        preview={capture.preview}
        previewLoading={capture.previewLoading}
        recording={capture.recording}
        elapsed={capture.elapsed}
        options={capture.options}
        onOption={capture.setOption}
        savePath={capture.savePath}
        onScreenshot={() => void capture.screenshot(target)}
        onRecord={() =>
          void (capture.recording ? capture.stopRecording(target) : capture.startRecording(target))
        }
        onChooseFolder={() => void capture.chooseFolder()}
        onOpenFolder={() => void capture.openFolder()}
      />
    );
  }

  return (
    <div className="tv-console">
      <TvSidebar
        device={device}
        section={section}
        onSection={setSection}
        onOpenDevices={openDevices}
        onSettings={() => setSettingsOpen(true)}
        onDisconnect={() => void connection.disconnect()}
      />
      <main className="tv-main">{content}</main>
      {deviceDialogOpen && (
        <DeviceDialog
          address={address}
          onAddress={setAddress}
          onManualConnect={manualConnect}
          scanning={scanning}
          scanned={scanned}
          shown={shownScanned(scanned, lastDevice.ip, filter)}
          lastIp={lastDevice.ip}
          filter={filter}
          onFilter={setFilter}
          onScan={() => void scan()}
          onConnect={(found) => void connect(found.ip, found.port)}
          connectingTarget={connection.connectingTarget}
          hoverTarget={hoverTarget}
          onHover={setHoverTarget}
          onClose={() => setDeviceDialogOpen(false)}
        />
      )}
      {settingsOpen && (
        <SettingsDialog
          autoConnect={autoConnect}
          lastDevice={lastDevice}
          onAutoConnect={changeAutoConnect}
          onClose={() => setSettingsOpen(false)}
        />
      )}
      {renaming !== null && (
        <RenameDialog
          name={renaming.appName}
          onSave={(name) => {
            appList.rename(renaming, name);
            setRenaming(null);
          }}
          onCancel={() => setRenaming(null)}
        />
      )}
    </div>
  );
}
