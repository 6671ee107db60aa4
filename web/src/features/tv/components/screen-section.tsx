// The screen section: the live preview, screenshot and recording buttons, the recording
// options and the save folder.

import { FolderIcon } from '@/features/tv/components/icons';
import type { RecordOptions } from '@/features/tv/hooks/use-screen-capture';
import {
  kRecordBitrates,
  kRecordSizes,
  kRecordTimeLimits,
} from '@/features/tv/utils/console-storage';
import { formatElapsed } from '@/features/tv/utils/console-text';

const kSizeLabels: Record<string, string> = {
  '': '原画 (默认)',
  '1920x1080': '1080P',
  '1280x720': '720P',
  '854x480': '480P',
};

function OptionRow<T extends string | number>(props: {
  label: string;
  values: readonly T[];
  selected: T;
  text: (value: T) => string;
  onSelect: (value: T) => void;
}) {
  return (
    <div className="tv-option-group">
      <div className="tv-option-label">{props.label}</div>
      <div className="tv-options" role="group" aria-label={props.label}>
        {props.values.map((value) => (
          <button
            key={String(value)}
            type="button"
            aria-pressed={props.selected === value}
            className={props.selected === value ? 'primary' : ''}
            onClick={() => props.onSelect(value)}
          >
            {props.text(value)}
          </button>
        ))}
      </div>
    </div>
  );
}

export function ScreenSection(props: {
  connected: boolean;
  preview: string | null;
  previewLoading: boolean;
  recording: boolean;
  elapsed: number;
  options: RecordOptions;
  onOption: <K extends keyof RecordOptions>(key: K, value: RecordOptions[K]) => void;
  savePath: string;
  onScreenshot: () => void;
  onRecord: () => void;
  onChooseFolder: () => void;
  onOpenFolder: () => void;
}) {
  return (
    <div className="tv-section">
      <div className="tv-section-head">
        <div>
          <h2>屏幕录制</h2>
          <p className="tv-muted">截图或录制电视屏幕</p>
        </div>
      </div>
      <div className="tv-preview">
        {props.preview !== null ? (
          <img src={props.preview} alt="电视屏幕" />
        ) : (
          <div className="tv-preview-placeholder">
            <div>电视屏幕预览</div>
            {props.previewLoading && <div className="tv-muted">加载中...</div>}
          </div>
        )}
        {props.recording && (
          <div className="tv-record-badge" role="timer">
            正在录制 {formatElapsed(props.elapsed)}
          </div>
        )}
      </div>
      <div className="tv-capture-buttons">
        <button
          type="button"
          disabled={!props.connected || props.recording}
          onClick={props.onScreenshot}
        >
          截图
        </button>
        <button
          type="button"
          className={props.recording ? 'danger' : 'primary'}
          disabled={!props.connected}
          onClick={props.onRecord}
        >
          {props.recording ? '停止录制' : '开始录制'}
        </button>
      </div>
      <section className="tv-record-options">
        <h3>录制参数设置</h3>
        <OptionRow
          label="分辨率"
          values={kRecordSizes}
          selected={props.options.size as (typeof kRecordSizes)[number]}
          text={(value) => kSizeLabels[value]!}
          onSelect={(value) => props.onOption('size', value)}
        />
        <OptionRow
          label="比特率"
          values={kRecordBitrates}
          selected={props.options.bitRate as (typeof kRecordBitrates)[number]}
          text={(value) => `${value} Mbps`}
          onSelect={(value) => props.onOption('bitRate', value)}
        />
        <OptionRow
          label="录制时长"
          values={kRecordTimeLimits}
          selected={props.options.timeLimit as (typeof kRecordTimeLimits)[number]}
          text={(value) => `${value}秒`}
          onSelect={(value) => props.onOption('timeLimit', value)}
        />
        <div className="tv-option-group">
          <div className="tv-option-label">保存路径</div>
          <div className="tv-save-path">
            <input className="tv-input" aria-label="保存路径" readOnly value={props.savePath} />
            <button type="button" onClick={props.onChooseFolder}>
              选择
            </button>
            <button
              type="button"
              title="打开文件夹"
              aria-label="打开文件夹"
              onClick={props.onOpenFolder}
            >
              <FolderIcon />
            </button>
          </div>
        </div>
      </section>
    </div>
  );
}
