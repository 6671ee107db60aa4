// The WebRTC panel: the user's WebRTC settings per variant (native engine or in-page sender),
// presets by the computer's network tier, the source picker of the native variant, the running
// view with the signaling address. It hands start, stop, relaunch and fit changes to the main
// window as events; it never starts anything itself.

import { useEffect, useRef, useState } from 'react';

import { reinstallAudioDriver, uninstallAudioDriver } from '@/features/mirror/api/audio-driver';
import { ChoiceGroup, CustomQuality, SourcePicker } from '@/features/mirror/components/panel-parts';
import type { DeviceRecord } from '@/features/mirror/types/device';
import type { FitMode, MirrorMode } from '@/features/mirror/types/settings';
import type { VideoSource } from '@/features/mirror/types/source';
import { kFitChoices, kModeChoices } from '@/features/mirror/utils/direct-texts';
import {
  activeEncoderText,
  applyFpsRule,
  applyMode,
  initialWebRtcSettings,
  k4k,
  kResolutionShort,
  kStoreKeys,
  kUpgradeVersion,
  kWebRtcBitrateChoices,
  kWebRtcEncoderChoices,
  loadWebRtcSettings,
  networkTierOf,
  recommendsAirPlay,
  showsUpgradeTip,
  storedWebRtcRecord,
  tierLogLine,
  webRtcTips,
  type AdapterRecord,
  type NetworkTier,
  type StoredWebRtcSettings,
  type WebRtcSettings,
  type WebRtcVariant,
} from '@/features/mirror/utils/webrtc-settings';
import { copyText } from '@/lib/clipboard';
import { writeLog } from '@/lib/log';
import { getNetworkAdapters } from '@/lib/network-identity';
import { serviceSettings } from '@/lib/service-settings';
import { openExternal, osArch, osVersion, storeGet, storeSave, storeSet } from '@/lib/shell';
import { confirmModal, toast } from '@/lib/ui/notify';
import { chromeMajorVersion, isMacUserAgent, userAgent } from '@/lib/user-agent';

export type WebRtcStartRequest = {
  resolution: string;
  fps: number;
  audio: boolean;
  bitrate: number;
  useNative: boolean;
  fitMode: FitMode;
  mode: MirrorMode;
  encoderPreference: string;
};

export type MirrorWebRtcPanelEvents = {
  onStartWebRtc: (request: WebRtcStartRequest) => void;
  onUpdateFitMode: (fitMode: FitMode) => void;
  onStop: () => void;
  onRelaunch: () => void;
  onOpenConnectModal: () => void;
  onUpdateSelectedSourceId: (id: string) => void;
  onRefreshSources: () => void;
};

export type MirrorWebRtcPanelProps = MirrorWebRtcPanelEvents & {
  isStreaming: boolean;
  connectedDevice: DeviceRecord | null;
  signalingAddress: string;
  peerConnectionState: string;
  sources: VideoSource[];
  selectedSourceId: string;
  isStartBlocked: boolean;
  startBlockedReason: string;
  activeEncoder: string;
  runtimeDebugEnabled: boolean;
  variant?: WebRtcVariant;
  legacyAndroidTvSupported: boolean;
};

const kPickerRefreshMs = 2000;
const kHighRiskEvent = 'velmoracast:debug-force-high-risk-mac-changed';

const logInfo = (text: string) => void writeLog(text, 'info');

const pairs = (entries: [string, unknown][]) =>
  entries.map(([key, value]) => `${key}=${String(value)}`).join(', ');

const majorOf = (version: string): number | null => {
  const match = /^(\d+)/.exec(version.trim());
  return match === null ? null : Number(match[1]);
};

async function readTier(): Promise<NetworkTier> {
  try {
    const adapters = (await getNetworkAdapters()) as AdapterRecord[];
    logInfo(`[MirrorScreen] Network adapters: ${JSON.stringify(adapters)}`);
    const outcome = networkTierOf(Array.isArray(adapters) ? adapters : []);
    logInfo(tierLogLine(outcome));
    return outcome.tier;
  } catch (error) {
    console.warn('get_network_adapters failed:', String(error));
    logInfo(tierLogLine({ tier: 'unknown', fallback: false }));
    return 'unknown';
  }
}

function AirPlayGuide() {
  return (
    <div className="webrtc-airplay-guide">
      <h4>Mac 镜像步骤</h4>
      <ol>
        <li>在电视端打开Velmora投屏，等待设备出现在同一网络中</li>
        <li>点击 Mac 菜单栏的「控制中心」，选择「屏幕镜像」</li>
        <li>在列表中选择电视设备，即可开始 AirPlay 镜像</li>
      </ol>
    </div>
  );
}

export function MirrorWebRtcPanel(props: MirrorWebRtcPanelProps) {
  const variant: WebRtcVariant = props.variant ?? 'native_webrtc';
  const webview = variant === 'webview_webrtc';
  const mac = isMacUserAgent(userAgent());
  const [settings, setSettings] = useState<WebRtcSettings>(() => initialWebRtcSettings(mac));
  const [tier, setTier] = useState<NetworkTier>('unknown');
  const [loaded, setLoaded] = useState(false);
  const [pickerOpen, setPickerOpen] = useState(false);
  const [guideOpen, setGuideOpen] = useState(false);
  const [forcedHighRisk, setForcedHighRisk] = useState(false);
  const [macInfo, setMacInfo] = useState<{ arch: string; major: number | null }>({
    arch: '',
    major: null,
  });
  const [shown, setShown] = useState<{ resolution: string; fps: number } | null>(null);
  const [driverBusy, setDriverBusy] = useState<'' | 'reinstall' | 'uninstall'>('');
  const stored = useRef<StoredWebRtcSettings | undefined>(undefined);
  const settingsRef = useRef(settings);
  const propsRef = useRef(props);
  useEffect(() => {
    settingsRef.current = settings;
    propsRef.current = props;
  });

  const save = (next: WebRtcSettings) => {
    void (async () => {
      try {
        await storeSet(kStoreKeys[variant][0]!, storedWebRtcRecord(next, stored.current, mac));
        await storeSave();
      } catch (error) {
        console.error('Failed to save WebRTC settings:', String(error));
      }
    })();
  };

  const change = (next: WebRtcSettings) => {
    const ruled = applyFpsRule(next);
    setSettings(ruled);
    if (loaded) {
      save(ruled);
    }
  };

  useEffect(() => {
    const onForced = (event: Event) =>
      setForcedHighRisk((event as CustomEvent<{ enabled?: boolean }>).detail?.enabled === true);
    window.addEventListener(kHighRiskEvent, onForced);
    let live = true;
    void (async () => {
      if (mac) {
        const [version, arch] = await Promise.all([
          osVersion().catch(() => ''),
          osArch().catch(() => ''),
        ]);
        if (live) {
          setMacInfo({ arch, major: majorOf(version) });
        }
      }
      const found = await readTier();
      let record: StoredWebRtcSettings | undefined;
      try {
        for (const key of kStoreKeys[variant]) {
          record = await storeGet<StoredWebRtcSettings>(key);
          if (record !== undefined && record !== null) {
            break;
          }
        }
        const shell = await storeGet<{ debugForceHighRiskMac?: boolean }>('settings');
        if (live && shell?.debugForceHighRiskMac === true) {
          setForcedHighRisk(true);
        }
      } catch (error) {
        console.error('Failed to load WebRTC settings:', String(error));
      }
      if (!live) {
        return;
      }
      stored.current = record ?? undefined;
      setTier(found);
      setSettings(loadWebRtcSettings(record ?? undefined, found, mac, settingsRef.current));
      setLoaded(true);
    })();
    return () => {
      live = false;
      window.removeEventListener(kHighRiskEvent, onForced);
    };
  }, [mac, variant]);

  useEffect(() => {
    if (!pickerOpen) {
      return;
    }
    const timer = window.setInterval(() => propsRef.current.onRefreshSources(), kPickerRefreshMs);
    return () => window.clearInterval(timer);
  }, [pickerOpen]);

  const airPlay = recommendsAirPlay({
    mac,
    runtimeDebug: props.runtimeDebugEnabled,
    forcedHighRisk,
    arch: macInfo.arch,
    majorVersion: macInfo.major,
  });
  const chrome = chromeMajorVersion(userAgent());
  const blockedText = props.startBlockedReason || '投屏状态仍在重置，请稍后再试';

  const request = (): WebRtcStartRequest => ({
    resolution: settings.resolution,
    fps: settings.fps,
    audio: settings.audio,
    bitrate: settings.bitrate,
    useNative: settings.mode === 'game',
    fitMode: settings.fitMode,
    mode: settings.mode,
    encoderPreference: settings.encoderPreference,
  });

  const startPairs = () =>
    pairs([
      ['resolution', settings.resolution],
      ['fps', settings.fps],
      ['bitrate', settings.bitrate],
      ['mode', settings.mode],
      ['fitMode', settings.fitMode],
      ['encoder', settings.encoderPreference],
    ]);

  const warn4k = () => {
    if (settings.resolution !== k4k) {
      return;
    }
    toast('warning', '4K 模式已锁定为 30fps，且仅支持 16:9 窗口投屏');
    if (settings.bitrate < 15000) {
      toast('warning', '4K 建议至少 15Mbps，否则主观清晰度通常不如 1080P');
    }
  };

  const start = () => {
    if (airPlay) {
      setGuideOpen(true);
      return;
    }
    if (props.isStartBlocked) {
      toast('warning', blockedText);
      return;
    }
    if (props.connectedDevice === null) {
      toast('warning', '请先连接设备');
      props.onOpenConnectModal();
      return;
    }
    setShown({ resolution: settings.resolution, fps: settings.fps });
    if (webview) {
      warn4k();
      logInfo(`[MirrorScreen] Requesting start webview mirror: ${startPairs()}`);
      props.onStartWebRtc(request());
      return;
    }
    props.onRefreshSources();
    setPickerOpen(true);
  };

  const confirm = (id: string) => {
    if (props.isStartBlocked) {
      toast('warning', blockedText);
      return;
    }
    if (id === '') {
      toast('warning', '请选择要投屏的屏幕或窗口');
      return;
    }
    setPickerOpen(false);
    warn4k();
    logInfo(`[MirrorScreen] Requesting start mirror: ${startPairs()}`);
    props.onStartWebRtc(request());
  };

  const chooseFit = (fitMode: FitMode) => {
    logInfo(
      `[MirrorScreen] User switched fit mode: ${pairs([
        ['next', fitMode],
        ['streaming', props.isStreaming],
        ['variant', props.variant ?? 'unknown'],
        ['resolution', settings.resolution],
        ['fps', settings.fps],
        ['bitrate', settings.bitrate],
        ['source', props.selectedSourceId || 'unknown'],
      ])}`,
    );
    change({ ...settingsRef.current, fitMode });
    if (props.isStreaming) {
      props.onUpdateFitMode(fitMode);
    }
  };

  const reinstallDriver = async () => {
    setDriverBusy('reinstall');
    try {
      await reinstallAudioDriver();
      change({ ...settingsRef.current, audio: true });
      toast('success', '音频驱动重装完成，请再次开始投屏');
    } catch (error) {
      const text = String(error);
      if (text.includes('reboot macOS')) {
        toast('warning', '重装完成但系统未加载设备，请重启 Mac 后重试');
      } else if (text.includes('cancelled')) {
        toast('warning', '您取消了驱动重装');
      } else {
        toast('error', `重装失败：${text}`);
      }
    } finally {
      setDriverBusy('');
    }
  };

  const uninstallDriver = async () => {
    const ok = await confirmModal({
      title: '删除音频驱动',
      text: '确认删除 BlackHole 音频驱动吗？删除后投屏声音将不可用。',
      okLabel: '确定',
      cancelLabel: '取消',
    });
    if (!ok) {
      return;
    }
    setDriverBusy('uninstall');
    try {
      await uninstallAudioDriver();
      change({ ...settingsRef.current, audio: false });
      toast('success', '音频驱动已删除');
    } catch (error) {
      const text = String(error);
      if (text.includes('cancelled')) {
        toast('warning', '您取消了删除');
      } else {
        toast('error', `删除失败：${text}`);
      }
    } finally {
      setDriverBusy('');
    }
  };

  const copyAddress = async () => {
    try {
      await copyText(props.signalingAddress);
      toast('success', '地址已复制');
    } catch {
      toast('error', '复制失败');
    }
  };

  const openUpgrade = () => {
    openExternal(serviceSettings().webview2DownloadUrl).catch(() =>
      toast('warning', '打开升级页面失败，请稍后重试'),
    );
  };

  const showAudio = !webview || mac;
  const showEncoder = !webview && props.runtimeDebugEnabled;
  const live = ['connected', 'new', 'connecting'].includes(props.peerConnectionState);
  const figures = shown ?? { resolution: settings.resolution, fps: settings.fps };

  return (
    <div
      className="mirror-webrtc-panel"
      data-variant={variant}
      data-loaded={loaded}
      data-network-tier={tier}
    >
      <section className="direct-main" aria-label="投屏">
        {props.isStreaming ? (
          <div className="direct-running">
            <div className="direct-running-badges">
              <span className="badge badge-green"> 投屏进行中 </span>
            </div>
            <h3>正在投屏到 {props.connectedDevice?.name ?? ''}</h3>
            <p>{live ? '您选择的内容正在实时投放到大屏设备' : '若电视端断开，可尝试重新拉起'}</p>
            <button type="button" onClick={props.onRelaunch}>
              {' 重新拉起 '}
            </button>
            <ChoiceGroup
              label="显示方式"
              choices={kFitChoices}
              value={settings.fitMode}
              onChoose={chooseFit}
            />
            <p className="direct-note">投屏中可随时切换显示方式：等比拉伸 / 裁切铺满 / 全屏拉伸</p>
            <dl className="direct-figures">
              <div>
                <dt>帧率</dt>
                <dd>{figures.fps}fps</dd>
              </div>
              <div>
                <dt>分辨率</dt>
                <dd>{kResolutionShort[figures.resolution] ?? figures.resolution}</dd>
              </div>
            </dl>
            <button
              type="button"
              className="danger"
              onClick={() => {
                logInfo('[MirrorScreen] User requested to stop mirror');
                setShown(null);
                props.onStop();
              }}
            >
              {' 停止投屏 '}
            </button>
          </div>
        ) : (
          <div className="direct-idle">
            <h3>{airPlay ? 'Mac 上建议使用系统 AirPlay 镜像' : '准备开始镜像投屏'}</h3>
            <p>
              {airPlay
                ? '先在电视端打开Velmora投屏并等待设备出现，再按下方步骤在 Mac 系统中使用 AirPlay 镜像到电视。'
                : '点击下方按钮选择要投屏的屏幕或应用窗口'}
            </p>
            {airPlay && <AirPlayGuide />}
            <button
              type="button"
              className="direct-device-chip"
              title={props.connectedDevice !== null ? '点击更换设备' : '点击连接设备'}
              onClick={props.onOpenConnectModal}
            >
              <span>
                {props.connectedDevice !== null
                  ? `已选择 ${props.connectedDevice.name}`
                  : '请先连接设备'}
              </span>
            </button>
            <button type="button" className="primary" onClick={start}>
              {airPlay ? '查看帮助' : props.isStartBlocked ? '暂不可投屏' : '开始投屏'}
            </button>
            {props.isStartBlocked && <p className="direct-note">{blockedText}</p>}
            <p className="direct-note">确保电视端Velmora投屏已打开</p>
            {mac && (
              <p className="direct-note">
                Velmora支持 AirPlay 镜像，Mac 上建议优先使用{' '}
                <button type="button" className="link" onClick={() => setGuideOpen(true)}>
                  使用方法
                </button>
              </p>
            )}
          </div>
        )}
        {props.signalingAddress !== '' && (
          <div className="info-box webrtc-signaling" aria-label="连接信息">
            <h4>连接信息</h4>
            <code>{props.signalingAddress}</code>
            <button type="button" onClick={() => void copyAddress()}>
              复制地址
            </button>
            <p>其他客户端可通过此地址连接以接收投屏流</p>
          </div>
        )}
        {!airPlay && (
          <div className="direct-tips">
            <h4>使用提示</h4>
            <ul>
              {showsUpgradeTip(variant, mac, chrome) && (
                <li>
                  {`• 如果投屏异常，建议先升级WebView2 运行时后再试 （建议版本 ≥ ${kUpgradeVersion}，当前版本 ${chrome ?? '未知'}）`}
                  <button type="button" className="link" onClick={openUpgrade}>
                    去升级
                  </button>
                </li>
              )}
              {webRtcTips({ mac, legacyAndroidTvSupported: props.legacyAndroidTvSupported }).map(
                (tip) => (
                  <li key={tip}>{tip}</li>
                ),
              )}
            </ul>
          </div>
        )}
      </section>

      {!airPlay && (
        <fieldset className="direct-settings" aria-label="投屏设置" disabled={props.isStreaming}>
          <h4>模式选择</h4>
          <ChoiceGroup
            label="模式选择"
            choices={kModeChoices}
            value={settings.mode}
            onChoose={(mode) => change(applyMode({ ...settings, mode }, tier))}
          />
          {settings.mode === 'custom' && (
            <CustomQuality
              settings={settings}
              bitrateChoices={kWebRtcBitrateChoices}
              lowBitrateNote="当前是 4K 低码率组合，主观清晰度通常会低于 1080P。"
              onChange={change}
            />
          )}
          {showAudio && (
            <>
              <h4>音频设置</h4>
              <label className="switch">
                <span>投屏声音</span>
                <input
                  type="checkbox"
                  role="switch"
                  aria-label="投屏声音"
                  checked={settings.audio}
                  onChange={(event) => change({ ...settings, audio: event.target.checked })}
                />
                <span className="switch-track" aria-hidden="true" />
              </label>
              <p className="direct-note">开启后将同步投送电脑的声音。</p>
              {settings.audio && !mac && (
                <p className="direct-note">
                  注意：为避免回声，建议在投屏开始后手动调低电脑音量（不要静音）。
                </p>
              )}
              {mac && (
                <>
                  <p className="direct-note">
                    macOS 需要 BlackHole 驱动支持系统声音采集；如果没有声音，可先重装驱动。
                  </p>
                  <button
                    type="button"
                    disabled={driverBusy !== ''}
                    onClick={() => void reinstallDriver()}
                  >
                    {driverBusy === 'reinstall' ? '正在重装音频驱动...' : '重装音频驱动'}
                  </button>
                  <button
                    type="button"
                    disabled={driverBusy !== ''}
                    onClick={() => void uninstallDriver()}
                  >
                    {driverBusy === 'uninstall' ? '正在删除音频驱动...' : '删除音频驱动'}
                  </button>
                </>
              )}
            </>
          )}
          {showEncoder && (
            <>
              <h4>编码器</h4>
              <ChoiceGroup
                label="编码器"
                choices={kWebRtcEncoderChoices}
                value={settings.encoderPreference}
                onChoose={(encoderPreference) => change({ ...settings, encoderPreference })}
              />
              {settings.encoderPreference === 'auto' && props.activeEncoder !== '' && (
                <p className="direct-note">
                  当前自动选择：{activeEncoderText(props.activeEncoder)}。
                </p>
              )}
              <p className="direct-note">
                遇到黑屏或卡顿时可切换编码器对比。若当前电脑不支持所选编码器，开始投屏时会提示失败。
              </p>
            </>
          )}
        </fieldset>
      )}

      {guideOpen && (
        <div className="modal-backdrop" onClick={() => setGuideOpen(false)}>
          <div
            className="modal"
            role="dialog"
            aria-label="Mac 镜像步骤"
            onClick={(event) => event.stopPropagation()}
          >
            <AirPlayGuide />
            <footer>
              <button type="button" onClick={() => setGuideOpen(false)}>
                {' 我知道了 '}
              </button>
            </footer>
          </div>
        </div>
      )}

      {pickerOpen && (
        <SourcePicker
          sources={props.sources}
          selectedSourceId={props.selectedSourceId}
          confirmDisabled={props.selectedSourceId === '' || props.isStartBlocked}
          texts={{
            title: '选择投屏内容',
            text: `选择您想要共享的整个屏幕或单个应用窗口${webview ? '，确认后将通过 WebView WebRTC 发起投屏' : ''}`,
            empty: '正在获取窗口列表...',
            confirm: props.isStartBlocked ? '暂不可投屏' : '确认投屏',
          }}
          onSelect={props.onUpdateSelectedSourceId}
          onConfirm={confirm}
          onClose={() => setPickerOpen(false)}
        />
      )}
    </div>
  );
}

// The in-page sender's panel: the same panel as the variant "webview_webrtc", whose start is
// handed on as "start-webview-webrtc".
export function MirrorWebViewWebRtcPanel(
  props: Omit<MirrorWebRtcPanelProps, 'variant' | 'onStartWebRtc'> & {
    onStartWebViewWebRtc: (request: WebRtcStartRequest) => void;
  },
) {
  const { onStartWebViewWebRtc, ...rest } = props;
  return (
    <MirrorWebRtcPanel {...rest} variant="webview_webrtc" onStartWebRtc={onStartWebViewWebRtc} />
  );
}
