// Pieces both screen panels share: the choice buttons, the settings column with its mode and
// custom quality choices, the sound switch, the device chip, the tips and the source picker.

import type { ReactNode } from 'react';

import { isWindowSource } from '@/features/mirror/orchestration';
import type { VideoSource } from '@/features/mirror/types/source';
import {
  isLow4k,
  k4k,
  presetFor,
  type DirectSettings,
  type NetworkClass,
} from '@/features/mirror/utils/direct-settings';
import {
  kBitrateChoices,
  kFpsChoices,
  kModeChoices,
  kResolutionChoices,
  type Choice,
} from '@/features/mirror/utils/direct-texts';
import { toast } from '@/lib/ui/notify';

// A Base64 PNG of the source, or the window or screen glyph while it has none.
export function SourcePicture(props: {
  className: string;
  base64: string | null;
  window: boolean;
}) {
  if (props.base64) {
    return <img className={props.className} alt="" src={`data:image/png;base64,${props.base64}`} />;
  }
  return (
    <span className={`${props.className}-placeholder`} aria-hidden="true">
      {props.window ? '□' : '▣'}
    </span>
  );
}

export function ChoiceGroup<V extends string | number>(props: {
  label: string;
  choices: { value: V; label: string; description: string }[];
  value: V;
  disabled?: (value: V) => boolean;
  onChoose: (value: V) => void;
}) {
  return (
    <div className="direct-choice-group" role="radiogroup" aria-label={props.label}>
      {props.choices.map((choice) => (
        <button
          key={choice.value}
          type="button"
          role="radio"
          aria-checked={props.value === choice.value}
          aria-disabled={props.disabled?.(choice.value) === true}
          title={choice.description}
          className={props.value === choice.value ? 'direct-choice selected' : 'direct-choice'}
          onClick={() => props.onChoose(choice.value)}
        >
          <span className="direct-choice-label">{choice.label}</span>
          <span className="direct-choice-description">{choice.description}</span>
        </button>
      ))}
    </div>
  );
}

// The device line of the idle view; a click asks for the device dialog.
export function DeviceChip(props: { device: { name: string } | null; onOpen: () => void }) {
  const hint = props.device !== null ? '点击更换设备' : '点击连接设备';
  return (
    <button type="button" className="direct-device-chip" title={hint} onClick={props.onOpen}>
      <span>{props.device !== null ? `已选择 ${props.device.name}` : '请先连接设备'}</span>
      <span>{hint}</span>
    </button>
  );
}

export function PanelTips(props: { tips: string[] }) {
  return (
    <div className="direct-tips">
      <h4>使用提示</h4>
      <ul>
        {props.tips.map((tip) => (
          <li key={tip}>{tip}</li>
        ))}
      </ul>
    </div>
  );
}

// The settings column; while streaming it is dimmed and a click on it only warns.
export function SettingsColumn(props: { locked: boolean; children: ReactNode }) {
  return (
    <section
      className={props.locked ? 'direct-settings locked' : 'direct-settings'}
      aria-label="投屏设置"
      onClickCapture={(event) => {
        if (props.locked) {
          event.stopPropagation();
          event.preventDefault();
          toast('warning', '改变设置需要先停止投屏，再重新开始');
        }
      }}
    >
      {props.children}
    </section>
  );
}

// A mode other than "custom" brings its preset of the network class.
export function ModeChoice(props: {
  settings: DirectSettings;
  networkClass: NetworkClass;
  onChange: (next: DirectSettings) => void;
}) {
  const { settings, onChange } = props;
  return (
    <>
      <h4>模式选择</h4>
      <ChoiceGroup
        label="模式选择"
        choices={kModeChoices}
        value={settings.mode}
        onChoose={(mode) =>
          onChange(
            mode === 'custom'
              ? { ...settings, mode }
              : { ...settings, mode, ...presetFor(props.networkClass, mode) },
          )
        }
      />
    </>
  );
}

// The "custom" mode's resolution, frame rate (fixed at 4K) and bitrate, with the 4K note.
export function CustomQuality<
  S extends Pick<DirectSettings, 'resolution' | 'fps' | 'bitrate'>,
>(props: {
  settings: S;
  onChange: (next: S) => void;
  // The WebRTC panels describe the bitrates and the 4K note their own way.
  bitrateChoices?: Choice<number>[];
  lowBitrateNote?: string;
}) {
  const { settings, onChange } = props;
  const fpsLocked = settings.resolution === k4k;
  return (
    <>
      <h4>投屏质量</h4>
      <ChoiceGroup
        label="投屏质量"
        choices={kResolutionChoices}
        value={settings.resolution}
        onChoose={(resolution) => onChange({ ...settings, resolution })}
      />
      <h4>帧率选择</h4>
      <ChoiceGroup
        label="帧率选择"
        choices={kFpsChoices}
        value={settings.fps}
        disabled={() => fpsLocked}
        onChoose={(fps) => {
          if (fpsLocked) {
            toast('warning', '4K 模式下无法调整帧率');
            return;
          }
          onChange({ ...settings, fps });
        }}
      />
      <h4>最高码率</h4>
      <ChoiceGroup
        label="最高码率"
        choices={props.bitrateChoices ?? kBitrateChoices}
        value={settings.bitrate}
        onChoose={(bitrate) => onChange({ ...settings, bitrate })}
      />
      {isLow4k(settings) && (
        <p className="direct-note">
          {props.lowBitrateNote ?? '当前是 4K 低码率组合，主观清晰度通常会较低。'}
        </p>
      )}
    </>
  );
}

export function AudioSwitch(props: {
  checked: boolean;
  onChange: (checked: boolean) => void;
  children?: ReactNode;
}) {
  return (
    <>
      <h4>音频设置</h4>
      <label className="switch">
        <span>投屏声音</span>
        <input
          type="checkbox"
          role="switch"
          aria-label="投屏声音"
          checked={props.checked}
          onChange={(event) => props.onChange(event.target.checked)}
        />
        <span className="switch-track" aria-hidden="true" />
      </label>
      <p className="direct-note"> 开启后会同步推送电脑系统声音。 </p>
      {props.children}
    </>
  );
}

// "选择屏幕": a click selects, a double click confirms the tile it selects.
export function SourcePicker(props: {
  sources: VideoSource[];
  selectedSourceId: string;
  confirmDisabled: boolean;
  showCheck?: boolean;
  // The WebRTC panels' picker offers windows too and names itself so.
  texts?: { title: string; text: string; empty: string; confirm: string };
  onSelect: (id: string) => void;
  onConfirm: (id: string) => void;
  onClose: () => void;
}) {
  const texts = props.texts ?? {
    title: '选择屏幕',
    text: '选择您想要共享的屏幕',
    empty: '正在获取屏幕列表...',
    confirm: '确认投屏',
  };
  return (
    <div className="modal-backdrop" onClick={props.onClose}>
      <div
        className="modal source-picker"
        role="dialog"
        aria-label={texts.title}
        onClick={(event) => event.stopPropagation()}
      >
        <header>
          <div>
            <h2>{texts.title}</h2>
            <p>{texts.text}</p>
          </div>
        </header>
        {props.sources.length === 0 ? (
          <p className="source-picker-empty"> {texts.empty} </p>
        ) : (
          <ul className="source-tiles" aria-label="投屏源">
            {props.sources.map((source) => {
              const window = isWindowSource(source);
              const selected = source.id === props.selectedSourceId;
              return (
                <li
                  key={source.id}
                  aria-label={source.name}
                  aria-selected={selected}
                  className={selected ? 'source-tile selected' : 'source-tile'}
                  onClick={() => props.onSelect(source.id)}
                  onDoubleClick={() => {
                    props.onSelect(source.id);
                    props.onConfirm(source.id);
                  }}
                >
                  <SourcePicture
                    className="source-thumbnail"
                    base64={source.thumbnail}
                    window={window}
                  />
                  <SourcePicture
                    className="source-app-icon"
                    base64={source.app_icon}
                    window={window}
                  />
                  <span className="source-kind">{window ? '应用窗口' : '整个屏幕'}</span>
                  <span className="source-name">{source.name}</span>
                  {props.showCheck === true && selected && <span className="source-check">✓</span>}
                </li>
              );
            })}
          </ul>
        )}
        <footer>
          <button type="button" onClick={props.onClose}>
            {' 取消 '}
          </button>
          <button
            type="button"
            className="primary"
            disabled={props.confirmDisabled}
            onClick={() => props.onConfirm(props.selectedSourceId)}
          >
            {` ${texts.confirm} `}
          </button>
        </footer>
      </div>
    </div>
  );
}
