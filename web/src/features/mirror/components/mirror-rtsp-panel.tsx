// The RTSP mirroring panel: quality settings with presets by network tier (kept in the shared
// "mirror_rtsp_settings" record), a monitor picker and the running session's state. The main
// window's RTSP session answers its events; the panel never starts anything itself.

import { useEffect, useRef, useState } from 'react';

import {
  AudioSwitch,
  ChoiceGroup,
  CustomQuality,
  DeviceChip,
  ModeChoice,
  PanelTips,
  SettingsColumn,
  SourcePicker,
} from '@/features/mirror/components/panel-parts';
import {
  usePickerActions,
  usePanelSettings,
  usePickerRefresh,
} from '@/features/mirror/hooks/use-panel-settings';
import { adapterTier, type AdapterWithBand } from '@/features/mirror/rtsp/network-tier';
import type { RtspRuntimeStats, RtspSenderState } from '@/features/mirror/rtsp/records';
import type { DeviceRecord } from '@/features/mirror/types/device';
import type { VideoSource } from '@/features/mirror/types/source';
import {
  kSettingsKey,
  loadSettings,
  movieSettings,
  presetFor,
  storedRecord,
  type DirectSettings,
  type NetworkClass,
} from '@/features/mirror/utils/direct-settings';
import { kFitChoices } from '@/features/mirror/utils/direct-texts';
import { getNetworkAdapters } from '@/lib/network-identity';
import { storeGet } from '@/lib/shell';
import { isMacUserAgent, userAgent } from '@/lib/user-agent';

// What "start-rtsp" and "smoke-test-native-rtsp" carry; `bitrate` is in kbps.
export type RtspPanelValues = {
  resolution: string;
  fps: number;
  bitrate: number;
  audio: boolean;
  profile: string;
  fitMode: string;
};

export type MirrorRtspPanelProps = {
  isStreaming: boolean;
  connectedDevice: DeviceRecord | null;
  currentFps: number | null;
  isNativeSmokeTesting: boolean;
  rtspRuntimeStats: RtspRuntimeStats | null;
  rtspSenderState: RtspSenderState | null;
  rtspStartupStages: unknown;
  sources: VideoSource[];
  selectedSourceId: string;
  onStartRtsp: (values: RtspPanelValues) => void;
  onSmokeTestNativeRtsp: (values: RtspPanelValues) => void;
  onStop: () => void;
  onRelaunch: () => void;
  onOpenConnectModal: () => void;
  onUpdateSelectedSourceId: (id: string) => void;
  onRefreshSources: () => void;
};

export const kRtspTips = [
  '• 受系统机制限制，兼容模式目前仅支持“整屏投屏”，无法选择单独的窗口。',
  '• 若电视端未自动拉起，可在推流中点击重新拉起。',
];

export function statusLine(state: string | undefined): string {
  switch (state) {
    case 'failed':
      return '投屏启动失败，请检查设备连接后重试';
    case 'recovering':
      return '正在尝试恢复投屏会话';
    case 'streaming':
      return '您选择的屏幕正在投放到大屏设备';
    case 'handshaking':
    case 'preparing':
      return '正在准备并通知电视端拉起播放';
    default:
      return '若电视端断开，可尝试重新拉起';
  }
}

const isKnown = (value: number | null | undefined): value is number =>
  typeof value === 'number' && Number.isFinite(value);

export function shownFps(
  stats: RtspRuntimeStats | null,
  currentFps: number | null,
  fps: number,
): string {
  if (isKnown(stats?.video_fps)) {
    return `${stats.video_fps.toFixed(1)}fps`;
  }
  return `${currentFps ?? fps}fps`;
}

export function shownResolution(stats: RtspRuntimeStats | null, resolution: string): string {
  return isKnown(stats?.width) && isKnown(stats?.height)
    ? `${stats.width}x${stats.height}`
    : resolution;
}

async function findTier(): Promise<NetworkClass> {
  try {
    return adapterTier((await getNetworkAdapters()) as AdapterWithBand[]);
  } catch (error) {
    console.warn('Failed to detect network preset tier for RTSP:', String(error));
    return 'unknown';
  }
}

export function MirrorRtspPanel(props: MirrorRtspPanelProps) {
  const { settings, setSettings, settingsRef, loadedRef, change } = usePanelSettings(
    'Failed to save RTSP mirror settings:',
  );
  const [tier, setTier] = useState<NetworkClass>('unknown');
  const [loaded, setLoaded] = useState(false);
  const [pickerOpen, setPickerOpen] = useState(false);
  const propsRef = useRef(props);
  useEffect(() => {
    propsRef.current = props;
  });
  const mac = isMacUserAgent(userAgent());

  // The tier first, then the record read against it.
  useEffect(() => {
    let live = true;
    void (async () => {
      const found = await findTier();
      if (!live) {
        return;
      }
      setTier(found);
      let next: DirectSettings;
      try {
        next = loadSettings(await storeGet<Record<string, unknown>>(kSettingsKey), found);
      } catch (error) {
        console.error('Failed to load RTSP mirror settings:', String(error));
        next = movieSettings(found);
      }
      if (!live) {
        return;
      }
      loadedRef.current = true;
      setSettings(next);
      setLoaded(true);
    })();
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the settings hook's refs and setter are stable
  }, []);

  useEffect(() => {
    const current = settingsRef.current;
    if (loadedRef.current && current.mode !== 'custom') {
      change({ ...current, ...presetFor(tier, current.mode) });
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the settings hook's refs and setter are stable
  }, [tier]);

  usePickerRefresh(pickerOpen, () => propsRef.current.onRefreshSources());

  const monitors = props.sources.filter((source) => source.id.startsWith('monitor'));

  const values = (): RtspPanelValues => ({
    resolution: settings.resolution,
    fps: settings.fps,
    bitrate: settings.bitrate,
    audio: settings.audio,
    profile: storedRecord(settings).profile,
    fitMode: settings.fitMode,
  });

  const { start, confirm } = usePickerActions({
    connectedDevice: props.connectedDevice,
    onOpenConnectModal: props.onOpenConnectModal,
    onRefreshSources: props.onRefreshSources,
    setPickerOpen,
    choosable: monitors,
    settings,
    onConfirmed: () => props.onStartRtsp(values()),
  });

  const deviceName = props.connectedDevice?.name ?? '';
  const lastError = props.rtspRuntimeStats?.last_error;

  return (
    <div className="mirror-direct-panel mirror-rtsp-panel" data-loaded={loaded} data-tier={tier}>
      <section className="direct-main" aria-label="投屏">
        {props.isStreaming ? (
          <div className="direct-running">
            <div className="direct-running-badges">
              <span className="badge badge-green"> 投屏进行中 </span>
            </div>
            <h3>正在投屏到 {deviceName}</h3>
            <p className="rtsp-status">{statusLine(props.rtspSenderState?.state)}</p>
            <button type="button" onClick={props.onRelaunch}>
              {' 重新拉起 '}
            </button>
            <dl className="direct-figures">
              <div>
                <dt>帧率</dt>
                <dd>{shownFps(props.rtspRuntimeStats, props.currentFps, settings.fps)}</dd>
              </div>
              <div>
                <dt>分辨率</dt>
                <dd>{shownResolution(props.rtspRuntimeStats, settings.resolution)}</dd>
              </div>
            </dl>
            {lastError ? (
              <p className="rtsp-last-error" role="note">
                最近一次错误：{lastError}
              </p>
            ) : null}
            <button type="button" className="danger" onClick={props.onStop}>
              {' 停止投屏 '}
            </button>
          </div>
        ) : (
          <div className="direct-idle">
            <h3>准备开始镜像投屏</h3>
            <p>点击下方按钮选择要投屏的屏幕。系统会自动拉起电视端播放，并提供稳定的投屏体验。</p>
            <DeviceChip device={props.connectedDevice} onOpen={props.onOpenConnectModal} />
            <button type="button" className="primary" onClick={start}>
              {' 开始投屏 '}
            </button>
            <p className="direct-note"> 确保电视端Velmora投屏已打开，开始后会自动收到播放地址 </p>
            {mac && (
              <>
                <button
                  type="button"
                  disabled={props.isNativeSmokeTesting}
                  onClick={() => props.onSmokeTestNativeRtsp(values())}
                >
                  {props.isNativeSmokeTesting ? '原生采集中...' : '原生采集试运行'}
                </button>
                <p className="direct-note">
                  仅验证 ScreenCaptureKit 能否按当前参数拿到首帧，不会启动 RTSP 推流。
                </p>
              </>
            )}
          </div>
        )}
        <PanelTips tips={kRtspTips} />
      </section>

      <SettingsColumn locked={props.isStreaming}>
        <ModeChoice settings={settings} networkClass={tier} onChange={change} />
        <h4>缩放模式</h4>
        <ChoiceGroup
          label="缩放模式"
          choices={kFitChoices}
          value={settings.fitMode}
          onChoose={(fitMode) => change({ ...settings, fitMode })}
        />
        {settings.mode === 'custom' && <CustomQuality settings={settings} onChange={change} />}
        <AudioSwitch checked={settings.audio} onChange={(audio) => change({ ...settings, audio })}>
          {mac && settings.audio && (
            <p className="direct-note">当前 macOS 会直接尝试采集系统音频并与视频一起推流。</p>
          )}
        </AudioSwitch>
      </SettingsColumn>

      {pickerOpen && (
        <SourcePicker
          sources={monitors}
          selectedSourceId={props.selectedSourceId}
          confirmDisabled={!monitors.some((source) => source.id === props.selectedSourceId)}
          showCheck
          onSelect={props.onUpdateSelectedSourceId}
          onConfirm={confirm}
          onClose={() => setPickerOpen(false)}
        />
      )}
    </div>
  );
}
