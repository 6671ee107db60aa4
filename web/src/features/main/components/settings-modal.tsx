// The settings dialog: the settings record of store.json, the back-end switches it stands for,
// the sidebar tabs, the developer diagnostics and the clearing of all local data.

import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';

import { clearFileTransferLocalData } from '@/features/main/api/clear-file-transfer-local-data';
import { clearNativeWebrtcLaunchRecommendationCache } from '@/features/main/api/clear-native-webrtc-launch-recommendation-cache';
import { createDebugLogWindow } from '@/features/main/api/create-debug-log-window';
import { exportLogs } from '@/features/main/api/export-logs';
import { getDebugDiagnostics } from '@/features/main/api/get-debug-diagnostics';
import { getTransferReceiveEnabled } from '@/features/main/api/get-transfer-receive-enabled';
import { openFileExternally } from '@/features/main/api/open-file-externally';
import { openMainDevtools } from '@/features/main/api/open-main-devtools';
import { setCastNetworkAdapter } from '@/features/main/api/set-cast-network-adapter';
import { setCastReceiverEnabled } from '@/features/main/api/set-cast-receiver-enabled';
import { setRuntimeDebugEnabled } from '@/features/main/api/set-runtime-debug-enabled';
import { setTransferReceiveEnabled } from '@/features/main/api/set-transfer-receive-enabled';
import { setTrayAutostart } from '@/features/main/api/set-tray-autostart';
import { kIcons } from '@/features/main/components/icons';
import { Switch } from '@/features/main/components/switch';
import type { DebugDiagnostics } from '@/features/main/types/diagnostics';
import { debugBundleName } from '@/features/main/utils/file-names';
import { normaliseProtocol, type MirrorProtocol } from '@/features/main/utils/protocol';
import {
  defaultSettings,
  diagnosticSummary,
  kLocalStorageKeysToClear,
  kStoreKeysToClear,
  loadSettings,
  type Settings,
} from '@/features/main/utils/settings-record';
import { listen } from '@/lib/bridge';
import { copyText } from '@/lib/clipboard';
import { setLogSessionId } from '@/lib/debug-log-store';
import { getNetworkAdapters, type NetworkAdapterInfo } from '@/lib/network-identity';
import { serviceSettings } from '@/lib/service-settings';
import {
  appVersion,
  autostartIsEnabled,
  autostartSet,
  saveDialog,
  storeDelete,
  storeGet,
  storeSave,
  storeSet,
} from '@/lib/shell';
import {
  allTabs,
  initSidebarTabs,
  setTabVisible,
  sidebarTabs,
  visibleTabs,
} from '@/lib/sidebar-tabs';
import { useStore } from '@/lib/store';
import { applyTheme, type ThemeMode } from '@/lib/theme';
import { confirmModal, toast } from '@/lib/ui/notify';
import { isMacUserAgent, userAgent } from '@/lib/user-agent';

export type SettingsModalProps = {
  isOpen: boolean;
  hasUpdate: boolean;
  onClose: () => void;
  onCheckUpdate: () => void;
  onMirrorProtocolChanged: (protocol: MirrorProtocol) => void;
  onThemeChanged?: (mode: ThemeMode) => void;
  // What the boot policy said of native WebRTC on this computer; absent until it is known.
  nativeWebRtc?: { allowed: boolean; reason: string | null };
};

const logError = (what: string) => (error: unknown) => console.error(what, String(error));

function Row(props: { title: string; hint?: string; children: ReactNode }) {
  return (
    <div className="settings-row">
      <div>
        <div className="settings-row-title">{props.title}</div>
        {props.hint !== undefined && <div className="settings-row-hint">{props.hint}</div>}
      </div>
      <div className="settings-row-control">{props.children}</div>
    </div>
  );
}

async function clearPageStorage(): Promise<void> {
  for (const key of kLocalStorageKeysToClear) {
    localStorage.removeItem(key);
  }
  sessionStorage.clear();
  if (typeof caches !== 'undefined') {
    for (const name of await caches.keys().catch(() => [])) {
      await caches.delete(name).catch(() => false);
    }
  }
  if (typeof indexedDB !== 'undefined' && typeof indexedDB.databases === 'function') {
    const databases = await indexedDB.databases().catch(() => []);
    await Promise.all(
      databases.map(
        (database) =>
          new Promise<void>((resolve) => {
            if (database.name === undefined) {
              resolve();
              return;
            }
            const request = indexedDB.deleteDatabase(database.name);
            request.onsuccess = request.onerror = request.onblocked = () => resolve();
          }),
      ),
    );
  }
}

export function SettingsModal(props: SettingsModalProps) {
  const isMac = isMacUserAgent(userAgent());
  const [settings, setSettings] = useState<Settings>(() => defaultSettings(isMac));
  const settingsRef = useRef(settings);
  const loaded = useRef(false);
  // Loads run one after another; the dialog counts as loaded once none is waiting.
  const loadQueue = useRef<Promise<void>>(Promise.resolve());
  const pendingLoads = useRef(0);
  // Fields the user changed while a load was running: its store values must not replace them.
  const editsDuringLoad = useRef<Partial<Settings>>({});
  const [loadedShown, setLoadedShown] = useState(false);
  const storeOpen = useRef(false);
  const [version, setVersion] = useState('');
  const [diagnostics, setDiagnostics] = useState<DebugDiagnostics | null>(null);
  const [debugPair, setDebugPair] = useState({ enabled: false, sender: false });
  const [debugBusy, setDebugBusy] = useState(false);
  const [adapters, setAdapters] = useState<NetworkAdapterInfo[]>([]);
  const [tabsOpen, setTabsOpen] = useState(false);
  const [openingDevtools, setOpeningDevtools] = useState(false);
  const [openingLogs, setOpeningLogs] = useState(false);
  const [exporting, setExporting] = useState(false);
  const tabs = useStore(sidebarTabs);
  const { onMirrorProtocolChanged, onThemeChanged } = props;

  const update = (next: Settings) => {
    settingsRef.current = next;
    setSettings(next);
  };

  // A change made by the user (or by the tray on the user's behalf).
  const edit = (changes: Partial<Settings>): Settings => {
    if (pendingLoads.current > 0) {
      Object.assign(editsDuringLoad.current, changes);
    }
    const next = { ...settingsRef.current, ...changes };
    update(next);
    return next;
  };

  const save = useCallback(
    async (record: Settings) => {
      if (!storeOpen.current) {
        return;
      }
      try {
        await storeSet('settings', {
          ...record,
          mirrorProtocol: normaliseProtocol(record.mirrorProtocol, isMac),
        });
        await storeSave();
      } catch (error) {
        console.error('Failed to save settings:', String(error));
      }
    },
    [isMac],
  );

  const applyAutostart = useCallback(async (enabled: boolean) => {
    try {
      await autostartSet(enabled);
      await setTrayAutostart(enabled);
    } catch (error) {
      console.error('Failed to update autostart:', String(error));
    }
  }, []);

  const loadOnce = useCallback(async () => {
    editsDuringLoad.current = {};
    try {
      const saved = await storeGet<Partial<Settings>>('settings');
      storeOpen.current = true;
      const legacyProtocol = await storeGet<string>('mirror_protocol');
      const backendReceive = await getTransferReceiveEnabled().catch(() => true);
      const autoStart = await autostartIsEnabled().catch((error: unknown) => {
        console.error('Failed to read autostart:', String(error));
        return false;
      });
      const next = {
        ...loadSettings({ saved: saved ?? null, legacyProtocol, backendReceive, autoStart, isMac }),
        ...editsDuringLoad.current,
      };
      editsDuringLoad.current = {};
      update(next);
      applyTheme(next.themeMode);
      await save(next);
      onThemeChanged?.(next.themeMode);
      onMirrorProtocolChanged(next.mirrorProtocol);
      if (next.autoStart) {
        await applyAutostart(true);
      }
    } catch (error) {
      console.error('Failed to load settings:', String(error));
    }
  }, [isMac, save, applyAutostart, onMirrorProtocolChanged, onThemeChanged]);

  // The load at start and the one of each opening may overlap: the later one waits for the
  // earlier, so neither applies values older than what the other saved.
  const loadAll = useCallback(() => {
    pendingLoads.current += 1;
    loaded.current = false;
    setLoadedShown(false);
    const run = loadQueue.current.then(loadOnce).finally(() => {
      pendingLoads.current -= 1;
      if (pendingLoads.current === 0) {
        loaded.current = true;
        setLoadedShown(true);
      }
    });
    loadQueue.current = run;
    return run;
  }, [loadOnce]);

  const loadDiagnostics = useCallback(async () => {
    try {
      const record = await getDebugDiagnostics();
      setDiagnostics(record);
      setDebugPair({
        enabled: record.runtime_debug_enabled === true,
        sender: record.runtime_debug_sender_verbose_logs === true,
      });
      setLogSessionId(record.session_id ?? '');
    } catch {
      toast('error', '读取调试信息失败');
    }
  }, []);

  // Created with the main layout: load once, subscribe to the tray's autostart switch and to
  // the system's colour scheme.
  useEffect(() => {
    // Loading reads the store, an external system.
    // eslint-disable-next-line react-hooks/set-state-in-effect
    void loadAll();
    void initSidebarTabs();
    appVersion().then(setVersion, logError('Failed to read version:'));
    const unlisten = listen<boolean>('autostart-changed', (enabled) => {
      edit({ autoStart: enabled === true });
      void applyAutostart(enabled === true);
    });
    const media =
      typeof window.matchMedia === 'function'
        ? window.matchMedia('(prefers-color-scheme: dark)')
        : null;
    const onScheme = () => {
      if (settingsRef.current.themeMode === 'system') {
        applyTheme('system');
      }
    };
    media?.addEventListener?.('change', onScheme);
    return () => {
      unlisten();
      media?.removeEventListener?.('change', onScheme);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // A layout effect: the opening's load is counted before anything can see the dialog loaded.
  useLayoutEffect(() => {
    if (!props.isOpen) {
      return;
    }
    // eslint-disable-next-line react-hooks/set-state-in-effect
    void loadAll();
    void loadDiagnostics();
    getNetworkAdapters().then(
      (list) =>
        setAdapters(
          list.filter(
            (adapter) => adapter.status === 'connected' && adapter.ip && adapter.ip !== '127.0.0.1',
          ),
        ),
      logError('Failed to load network adapters:'),
    );
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [props.isOpen]);

  const change = <K extends keyof Settings>(key: K, value: Settings[K]) => {
    void save(edit({ [key]: value } as Partial<Settings>));
  };

  // A back-end switch: acts only on a real change after loading; reverts on failure.
  const backendSwitch = async <
    K extends 'receiveFileTransfers' | 'castReceiverEnabled' | 'castAdapterId',
  >(
    key: K,
    value: Settings[K],
    call: () => Promise<unknown>,
    success: string,
    failure: string,
  ) => {
    const previous = settingsRef.current[key];
    if (!loaded.current || previous === value) {
      return;
    }
    change(key, value);
    try {
      await call();
      toast('success', success);
    } catch (error) {
      change(key, previous);
      toast('error', failure + String(error));
    }
  };

  const changeTheme = (mode: ThemeMode) => {
    applyTheme(mode);
    change('themeMode', mode);
    onThemeChanged?.(mode);
  };

  const changeProtocol = (value: string) => {
    const protocol = normaliseProtocol(value, isMac);
    change('mirrorProtocol', protocol);
    onMirrorProtocolChanged(protocol);
  };

  const changeAutostart = (enabled: boolean) => {
    edit({ autoStart: enabled });
    void applyAutostart(enabled);
  };

  const changeDebug = async (enabled: boolean, sender: boolean, which: 'mode' | 'sender') => {
    const before = debugPair;
    setDebugBusy(true);
    setDebugPair({ enabled, sender });
    try {
      await setRuntimeDebugEnabled(enabled, sender);
      await loadDiagnostics();
      if (which === 'mode') {
        toast('success', enabled ? '增强调试模式已开启' : '增强调试模式已关闭');
      } else {
        toast('success', sender ? 'Sender 详细日志已开启' : 'Sender 详细日志已关闭');
      }
    } catch (error) {
      setDebugPair(before);
      toast('error', `更新调试配置失败：${String(error)}`);
    }
    setDebugBusy(false);
  };

  const copySummary = async () => {
    try {
      await copyText(diagnosticSummary(version, diagnostics));
      toast('success', '诊断摘要已复制');
    } catch {
      toast('error', '复制诊断摘要失败');
    }
  };

  const openDevtools = async () => {
    setOpeningDevtools(true);
    try {
      await openMainDevtools();
      toast('success', '已打开开发者工具');
    } catch {
      toast('error', '打开开发者工具失败');
    }
    setOpeningDevtools(false);
  };

  const openLogWindow = async () => {
    setOpeningLogs(true);
    try {
      await createDebugLogWindow();
    } catch {
      toast('error', '打开日志窗口失败');
    }
    setOpeningLogs(false);
  };

  const openPath = async (path: string | null | undefined) => {
    if (!path) {
      toast('warning', '当前路径不可用');
      return;
    }
    try {
      await openFileExternally(path);
    } catch {
      toast('error', '打开路径失败');
    }
  };

  const exportBundle = async () => {
    setExporting(true);
    try {
      const savePath = await saveDialog({
        defaultPath: debugBundleName(new Date(), diagnostics?.session_id ?? ''),
        filters: [{ name: 'Zip Archive', extensions: ['zip'] }],
      });
      if (savePath !== null) {
        await exportLogs(savePath);
        toast('success', '调试日志已导出');
        await loadDiagnostics();
      }
    } catch (error) {
      toast('error', `导出调试日志失败：${String(error)}`);
    }
    setExporting(false);
  };

  const clearLocalData = async () => {
    const ok = await confirmModal({
      title: '清理本地数据',
      text: '将清除本地设置、历史连接、缓存，以及文件传输保存的设备、会话和会话内容。清理后会自动重启应用到初始状态，是否继续？',
      okLabel: '立即清理',
      cancelLabel: '取消',
    });
    if (!ok) {
      return;
    }
    try {
      for (const key of kStoreKeysToClear) {
        await storeDelete(key);
      }
      await storeSave();
      await clearPageStorage();
      await clearFileTransferLocalData();
      await clearNativeWebrtcLaunchRecommendationCache();
    } catch {
      toast('error', '清理失败，请重试');
      return;
    }
    toast('success', '本地数据、文件传输记录与投屏兼容性缓存已清理，正在重启应用');
    window.setTimeout(() => window.location.reload(), 500);
  };

  if (!props.isOpen) {
    return null;
  }
  const all = allTabs(tabs);
  const shown = visibleTabs(tabs);
  const d = diagnostics;
  const value = (text: string | null | undefined) => text || '未知';
  const yesNo = (flag: boolean | undefined) => (flag === true ? '是' : '否');

  return (
    <div className="modal-backdrop settings-backdrop" onClick={props.onClose}>
      <div
        className="modal settings-modal"
        role="dialog"
        aria-label="设置"
        data-loaded={loadedShown}
        onClick={(event) => event.stopPropagation()}
      >
        <header>
          <div>
            <h2>设置</h2>
            <p>管理您的偏好和应用配置</p>
          </div>
          <button type="button" className="modal-close" aria-label="关闭" onClick={props.onClose}>
            {kIcons.close}
          </button>
        </header>
        <div className="settings-body">
          <section aria-label="关于">
            <h3>关于</h3>
            <Row title="当前版本">
              <span>{`v${version}`}</span>
            </Row>
            {props.hasUpdate && <p className="update-hint">{' 检测到新版本，推荐升级体验 '}</p>}
            <button type="button" onClick={props.onCheckUpdate}>
              {' 检查更新 '}
              {props.hasUpdate && <span className="badge badge-red">新版本</span>}
            </button>
          </section>

          <section aria-label="常规设置">
            <h3>{' 常规设置 '}</h3>
            <Row title="开机自启" hint="跟随系统启动自动运行应用">
              <Switch label="开机自启" checked={settings.autoStart} onChange={changeAutostart} />
            </Row>
            <Row title="主题模式" hint="选择应用的外观主题">
              <select
                aria-label="主题模式"
                value={settings.themeMode}
                onChange={(event) => changeTheme(event.target.value as ThemeMode)}
              >
                <option value="light">浅色模式</option>
                <option value="dark">深色模式</option>
                <option value="system">跟随系统</option>
              </select>
            </Row>
            {!isMac && (
              <Row title="镜像协议" hint="选择镜像页默认使用的传输协议">
                <select
                  aria-label="镜像协议"
                  value={settings.mirrorProtocol}
                  onChange={(event) => changeProtocol(event.target.value)}
                >
                  <option value="webview_webrtc">WebView WebRTC</option>
                  <option value="direct">原生直投</option>
                </select>
              </Row>
            )}
            {!isMac && props.nativeWebRtc !== undefined && (
              <Row title="原生 WebRTC" hint={props.nativeWebRtc.reason ?? undefined}>
                <span>{props.nativeWebRtc.allowed ? '可用' : '已禁用'}</span>
              </Row>
            )}
          </section>

          <section aria-label="侧边栏">
            <h3>{' 侧边栏 '}</h3>
            <button
              type="button"
              className="settings-wide-button"
              onClick={() => setTabsOpen(true)}
            >
              <span>侧边栏标签管理</span>
              <span>{` 显示中 ${shown.length}/${all.length} 个标签页 · 点击管理显隐 `}</span>
            </button>
          </section>

          <section aria-label="连接设置">
            <h3>{' 连接设置 '}</h3>
            <Row title="自动连接" hint="启动时自动连接上次使用的设备">
              <Switch
                label="自动连接"
                checked={settings.autoConnect}
                onChange={(on) => change('autoConnect', on)}
              />
            </Row>
            <Row
              title="接收文件传输"
              hint="开启后本机可被搜索到，并接收局域网内其它Velmora电脑发送的文件和文字消息"
            >
              <Switch
                label="接收文件传输"
                checked={settings.receiveFileTransfers}
                onChange={(on) =>
                  void backendSwitch(
                    'receiveFileTransfers',
                    on,
                    () => setTransferReceiveEnabled(on),
                    on ? '已开启接收文件传输' : '已关闭接收文件传输',
                    '更新接收文件传输开关失败：',
                  )
                }
              />
            </Row>
            <Row
              title="AirPlay / DLNA 接收"
              hint="开启后 iPhone「屏幕镜像」和安卓视频 App「投电视」可以搜到本机并投放画面、声音或视频（电脑名：Velmora投屏_ + IP 末段）"
            >
              <Switch
                label="AirPlay / DLNA 接收"
                checked={settings.castReceiverEnabled}
                onChange={(on) =>
                  void backendSwitch(
                    'castReceiverEnabled',
                    on,
                    () => setCastReceiverEnabled(on),
                    on ? '已开启 AirPlay/DLNA 接收' : '已关闭 AirPlay/DLNA 接收',
                    '更新 AirPlay/DLNA 接收开关失败：',
                  )
                }
              />
            </Row>
            {settings.castReceiverEnabled && (
              <Row
                title="投屏网卡"
                hint="投屏只在所选网卡所在的网络内可被发现；插拔网线 / 切 Wi-Fi 后自动跟随"
              >
                <select
                  aria-label="投屏网卡"
                  value={settings.castAdapterId}
                  onChange={(event) => {
                    const id = event.target.value;
                    void backendSwitch(
                      'castAdapterId',
                      id,
                      () => setCastNetworkAdapter(id === '' ? null : id),
                      id === '' ? '已恢复自动选择网卡' : '已切换投屏网卡',
                      '切换投屏网卡失败：',
                    );
                  }}
                >
                  <option value="">自动（Wi-Fi 优先）</option>
                  {adapters.map((adapter) => (
                    <option key={adapter.id} value={adapter.id}>
                      {`${adapter.name}（${adapter.type === 'wifi' ? 'Wi-Fi' : '有线'} · ${adapter.ip}） `}
                    </option>
                  ))}
                </select>
              </Row>
            )}
            <Row title="连接超时" hint="设备连接超时时间">
              <select
                aria-label="连接超时"
                value={settings.connectionTimeout}
                onChange={(event) => change('connectionTimeout', Number(event.target.value))}
              >
                {[5, 10, 15, 30].map((seconds) => (
                  <option key={seconds} value={seconds}>{`${seconds}秒`}</option>
                ))}
              </select>
            </Row>
          </section>

          <section aria-label="调试面板">
            <h3>{' 调试面板 '}</h3>
            <Row title="增强调试模式" hint=" 发布包里直接开启更多诊断信息、调试面板和日志导出入口 ">
              <Switch
                label="增强调试模式"
                checked={debugPair.enabled}
                disabled={debugBusy}
                onChange={(on) => void changeDebug(on, debugPair.sender, 'mode')}
              />
            </Row>
            {d?.runtime_debug_enabled === true && (
              <div className="debug-details">
                <Row
                  title="Sender 详细日志"
                  hint=" 增加 sender 侧 runtime probe、队列状态和发送链路活跃度日志，方便判断 PC 是否还在持续出帧/出 RTP "
                >
                  <Switch
                    label="Sender 详细日志"
                    checked={debugPair.sender}
                    disabled={debugBusy}
                    onChange={(on) => void changeDebug(debugPair.enabled, on, 'sender')}
                  />
                </Row>
                <Row title="会话 ID">{value(d.session_id)}</Row>
                <Row title="构建配置">{value(d.build_profile)}</Row>
                <Row title="日志级别">{value(d.log_level)}</Row>
                <Row title="运行状态">{value(d.runtime_state?.status)}</Row>
                <Row title="异常退出 / dump">{`${yesNo(d.has_abnormal_exit)} / ${yesNo(d.has_dump)}`}</Row>
                <div className="button-row">
                  <button type="button" onClick={() => void copySummary()}>
                    {' 复制诊断摘要 '}
                  </button>
                  <button
                    type="button"
                    disabled={openingDevtools}
                    onClick={() => void openDevtools()}
                  >
                    {openingDevtools ? '打开中...' : '打开 DevTools'}
                  </button>
                  <button type="button" disabled={openingLogs} onClick={() => void openLogWindow()}>
                    {openingLogs ? '打开中...' : '打开统一日志窗口'}
                  </button>
                </div>
                {isMac && (
                  <Row
                    title="模拟高风险 Mac"
                    hint=" 仅用于调试 AirPlay 引导页，开启后镜像页会强制进入高风险设备模式。 "
                  >
                    <Switch
                      label="模拟高风险 Mac"
                      checked={settings.debugForceHighRiskMac}
                      onChange={(on) => {
                        change('debugForceHighRiskMac', on);
                        window.dispatchEvent(
                          new CustomEvent('velmoracast:debug-force-high-risk-mac-changed', {
                            detail: { enabled: on },
                          }),
                        );
                      }}
                    />
                  </Row>
                )}
                {d.recent_failure && (
                  <div className="recent-failure">
                    <div>{d.recent_failure.title}</div>
                    <div>{d.recent_failure.detail}</div>
                    {d.recent_failure.captured_at && (
                      <div>{` 捕获时间: ${d.recent_failure.captured_at}`}</div>
                    )}
                  </div>
                )}
                <Row title="日志目录">
                  <span>{value(d.log_dir)}</span>
                  <button type="button" onClick={() => void openPath(d.log_dir)}>
                    {' 打开 '}
                  </button>
                </Row>
                <Row title="资源目录">
                  <span>{value(d.resource_dir)}</span>
                  <button type="button" onClick={() => void openPath(d.resource_dir)}>
                    {' 打开 '}
                  </button>
                </Row>
                <Row title="最新 dump">
                  <span>{d.dump_file || '暂无 dump 文件'}</span>
                  <button type="button" onClick={() => void openPath(d.dump_file)}>
                    {' 打开 '}
                  </button>
                </Row>
                <Row title="关键依赖检查" hint="启动时依赖是否到位，一眼就能看出来">
                  <button type="button" disabled={exporting} onClick={() => void exportBundle()}>
                    {exporting ? '导出中...' : '导出调试包'}
                  </button>
                </Row>
                <ul className="path-entries">
                  {(d.path_entries ?? []).map((entry) => (
                    <li key={`${entry.label}:${entry.path}`}>
                      <span>{entry.label}</span>
                      <span>{entry.path}</span>
                      <span className={entry.exists ? 'badge badge-green' : 'badge badge-red'}>
                        {entry.exists ? '正常' : '缺失'}
                      </span>
                    </li>
                  ))}
                </ul>
              </div>
            )}
          </section>

          <section aria-label="清除缓存">
            <h3>{' 清除缓存 '}</h3>
            <Row
              title="清除本地数据与缓存"
              hint="用于异常恢复：清理设置、历史记录、文件传输设备与会话缓存，并自动重启应用"
            >
              <button type="button" className="danger" onClick={() => void clearLocalData()}>
                清除本地数据与缓存
              </button>
            </Row>
          </section>
        </div>
        <footer>
          <span>{` 版本 ${version ? `v${version}` : '...'} • ${serviceSettings().productWebsite}`}</span>
          <button type="button" className="primary" onClick={props.onClose}>
            {' 完成 '}
          </button>
        </footer>
      </div>
      {tabsOpen && (
        <div
          className="modal-backdrop tabs-backdrop"
          onClick={(event) => {
            event.stopPropagation();
            setTabsOpen(false);
          }}
        >
          <div
            className="modal tabs-modal"
            role="dialog"
            aria-label="侧边栏标签管理"
            onClick={(event) => event.stopPropagation()}
          >
            <h2>侧边栏标签管理</h2>
            <p>控制各标签页是否显示；在侧边栏标签上长按可拖动排序，右键也可快速隐藏</p>
            {all.map((tab) => (
              <Row
                key={tab.id}
                title={tab.label}
                hint={tab.fixed ? '固定显示在侧边栏第一位，不可隐藏' : '控制在侧边栏中显示此标签页'}
              >
                <Switch
                  label={tab.label}
                  checked={!tabs.hidden.includes(tab.id)}
                  disabled={tab.fixed}
                  onChange={(on) => setTabVisible(tab.id, on)}
                />
              </Row>
            ))}
            <button type="button" className="primary" onClick={() => setTabsOpen(false)}>
              {' 完成 '}
            </button>
          </div>
        </div>
      )}
    </div>
  );
}
