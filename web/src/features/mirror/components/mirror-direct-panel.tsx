// The direct mirroring panel: settings (presets by network class, or custom values) kept in the
// shared "mirror_rtsp_settings" record, the screen or window picker and the running view. It
// asks the main window to start, stop, relaunch or change the fit mode; it never starts itself.

import { useEffect, useRef, useState } from 'react';

import { assessCastNetwork } from '@/features/mirror/api/assess-cast-network';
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
import type { DeviceRecord } from '@/features/mirror/types/device';
import type {
  DirectNetworkWarningEvent,
  FitMode,
  StartDirectPayload,
} from '@/features/mirror/types/settings';
import type { VideoSource } from '@/features/mirror/types/source';
import {
  choosableSources,
  kSettingsKey,
  loadSettings,
  movieSettings,
  networkClass,
  presetFor,
  type DirectSettings,
  type NetworkClass,
} from '@/features/mirror/utils/direct-settings';
import {
  kCaptureChoices,
  kEncoderChoices,
  kFitChoices,
  kTips,
} from '@/features/mirror/utils/direct-texts';
import { storeGet } from '@/lib/shell';

export type MirrorDirectPanelProps = {
  isStreaming: boolean;
  connectedDevice: DeviceRecord | null;
  currentFps: number | null;
  pontiroNetworkWarning: DirectNetworkWarningEvent | null;
  sources: VideoSource[];
  selectedSourceId: string;
  onStartDirect: (request: StartDirectPayload) => void;
  onUpdateFitMode: (fitMode: FitMode) => void;
  onStop: () => void;
  onRelaunch: () => void;
  onOpenConnectModal: () => void;
  onUpdateSelectedSourceId: (id: string) => void;
  onRefreshSources: () => void;
};

export function MirrorDirectPanel(props: MirrorDirectPanelProps) {
  const { settings, setSettings, settingsRef, loadedRef, change } = usePanelSettings(
    'Failed to save direct settings:',
  );
  const [klass, setKlass] = useState<NetworkClass>('unknown');
  const [loaded, setLoaded] = useState(false);
  const [pickerOpen, setPickerOpen] = useState(false);
  const [warningOpen, setWarningOpen] = useState(false);
  const propsRef = useRef(props);
  useEffect(() => {
    propsRef.current = props;
  });
  // The record is read once, after the first class; changes are saved only once it is in.
  const loadStarted = useRef(false);
  const deviceIp = props.connectedDevice?.ip ?? null;

  // The network class, at mount and whenever the television's address changes.
  useEffect(() => {
    let live = true;
    void (async () => {
      let next: NetworkClass = 'unknown';
      try {
        // The assessment wants the bare address: it is the host of the television's HTTP path.
        next = networkClass(await assessCastNetwork(deviceIp?.split(':')[0] ?? null));
      } catch (error) {
        console.warn('assess_cast_network failed:', String(error));
      }
      if (!live) {
        return;
      }
      setKlass(next);
      if (!loadStarted.current) {
        loadStarted.current = true;
        let stored: Record<string, unknown> | undefined;
        let loadedSettings: DirectSettings;
        try {
          stored = await storeGet<Record<string, unknown>>(kSettingsKey);
          loadedSettings = loadSettings(stored, next);
        } catch (error) {
          console.error('Failed to read direct settings:', String(error));
          loadedSettings = movieSettings(next);
        }
        // Not cancelled with this run: a later run relies on this one to load the record.
        loadedRef.current = true;
        setSettings(loadedSettings);
        setLoaded(true);
        return;
      }
      const current = settingsRef.current;
      if (loadedRef.current && current.mode !== 'custom') {
        change({ ...current, ...presetFor(next, current.mode) });
      }
    })();
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the settings hook's refs and setter are stable
  }, [deviceIp]);

  const choosable = choosableSources(props.sources, settings.captureMode);

  // A selection the capture mode cannot take moves to the first source it can.
  const checkSource = (captureMode = settingsRef.current.captureMode) => {
    const list = choosableSources(propsRef.current.sources, captureMode);
    const selected = propsRef.current.selectedSourceId;
    if (list.length > 0 && !list.some((source) => source.id === selected)) {
      propsRef.current.onUpdateSelectedSourceId(list[0]!.id);
    }
  };

  // Before the stored capture mode is known, the initial "auto" would drop a window choice.
  useEffect(() => {
    if (loaded) {
      checkSource(settings.captureMode);
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the settings hook's refs and setter are stable
  }, [props.sources, settings.captureMode, loaded]);

  usePickerRefresh(pickerOpen, () => propsRef.current.onRefreshSources());

  const { start, confirm } = usePickerActions({
    connectedDevice: props.connectedDevice,
    onOpenConnectModal: props.onOpenConnectModal,
    onRefreshSources: props.onRefreshSources,
    setPickerOpen,
    choosable,
    settings,
    onConfirmed: () => props.onStartDirect({ ...settings }),
    beforeOpen: () => checkSource(),
  });

  const chooseFit = (fitMode: FitMode) => {
    change({ ...settingsRef.current, fitMode });
    if (props.isStreaming) {
      props.onUpdateFitMode(fitMode);
    }
  };

  return (
    <div className="mirror-direct-panel" data-loaded={loaded} data-network-class={klass}>
      <section className="direct-main" aria-label="投屏">
        {props.isStreaming ? (
          <div className="direct-running">
            <div className="direct-running-badges">
              <span className="badge badge-green"> 投屏进行中 </span>
              {props.pontiroNetworkWarning !== null && (
                <button
                  type="button"
                  className="badge badge-red"
                  title="点击查看网络拦截详情"
                  onClick={() => setWarningOpen((open) => !open)}
                >
                  {' 网络异常 '}
                </button>
              )}
            </div>
            {props.pontiroNetworkWarning !== null && warningOpen && (
              <div className="info-box direct-network-warning" role="note">
                <strong> 疑似防火墙拦截投屏数据 </strong>
                <p>{props.pontiroNetworkWarning.message}</p>
              </div>
            )}
            <h3>正在投屏到 {props.connectedDevice?.name ?? ''}</h3>
            <p>若电视端断开，可尝试重新拉起</p>
            <button type="button" onClick={props.onRelaunch}>
              {' 重新拉起 '}
            </button>
            <ChoiceGroup
              label="显示方式"
              choices={kFitChoices}
              value={settings.fitMode}
              onChoose={chooseFit}
            />
            <p className="direct-note">
              {' '}
              投屏中可随时切换显示方式：等比拉伸 / 裁切铺满 / 全屏拉伸{' '}
            </p>
            <dl className="direct-figures">
              <div>
                <dt>帧率</dt>
                <dd>{props.currentFps ?? settings.fps}fps</dd>
              </div>
              <div>
                <dt>分辨率</dt>
                <dd>{settings.resolution}</dd>
              </div>
            </dl>
            <button type="button" className="danger" onClick={props.onStop}>
              {' 停止投屏 '}
            </button>
          </div>
        ) : (
          <div className="direct-idle">
            <h3>准备开始镜像投屏</h3>
            <p> 点击下方按钮选择要投屏的屏幕。系统会自动拉起电视端播放。 </p>
            <DeviceChip device={props.connectedDevice} onOpen={props.onOpenConnectModal} />
            <button type="button" className="primary" onClick={start}>
              {' 开始投屏 '}
            </button>
            <p className="direct-note"> 确保电视端Velmora投屏已打开，开始后会自动收到播放地址 </p>
          </div>
        )}
        <PanelTips tips={kTips} />
      </section>

      <SettingsColumn locked={props.isStreaming}>
        <ModeChoice settings={settings} networkClass={klass} onChange={change} />
        {settings.mode === 'custom' && <CustomQuality settings={settings} onChange={change} />}
        <AudioSwitch
          checked={settings.audio}
          onChange={(audio) => change({ ...settings, audio })}
        />
        <h4>高级设置</h4>
        <h5>采集方式</h5>
        <ChoiceGroup
          label="采集方式"
          choices={kCaptureChoices}
          value={settings.captureMode}
          onChoose={(captureMode) => change({ ...settings, captureMode })}
        />
        <h5>视频编码器</h5>
        <ChoiceGroup
          label="视频编码器"
          choices={kEncoderChoices}
          value={settings.encoder}
          disabled={(value) => value === 'mfh264enc' && settings.captureMode === 'auto'}
          onChoose={(encoder) => {
            if (encoder === 'mfh264enc' && settings.captureMode === 'auto') {
              return;
            }
            change({ ...settings, encoder });
          }}
        />
      </SettingsColumn>

      {pickerOpen && (
        <SourcePicker
          sources={choosable}
          selectedSourceId={props.selectedSourceId}
          confirmDisabled={props.sources.length === 0}
          onSelect={props.onUpdateSelectedSourceId}
          onConfirm={confirm}
          onClose={() => setPickerOpen(false)}
        />
      )}
    </div>
  );
}
