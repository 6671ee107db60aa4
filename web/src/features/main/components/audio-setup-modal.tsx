// Reminds the user on macOS to route the system's sound to BlackHole 2ch before mirroring
// with sound. Closing it resumes the waiting mirroring start.

import { kIcons } from '@/features/main/components/icons';

export type AudioSetupModalProps = {
  isOpen: boolean;
  onClose: () => void;
  onOpenSettings: () => void;
};

export function AudioSetupModal({ isOpen, onClose, onOpenSettings }: AudioSetupModalProps) {
  if (!isOpen) {
    return null;
  }
  return (
    <div className="modal-backdrop">
      <div className="modal audio-setup-modal" role="dialog" aria-label="声音设置提醒">
        <header>
          {kIcons.speaker}
          <h2>{' 声音设置提醒 '}</h2>
          <button type="button" className="modal-close" aria-label="关闭" onClick={onClose}>
            {kIcons.close}
          </button>
        </header>
        <div className="info-box">
          {' 为保证电视有声音，请确认已将 Mac 的 '}
          <strong>系统声音输出</strong>
          {' 切换为 '}
          <strong>"BlackHole 2ch"</strong>
          {'。 '}
          <br />
          (这是Velmora投屏为您安装的专用音频通道)
        </div>
        <div className="steps-box">
          <p>设置步骤示意图：</p>
          <ol>
            <li>
              点击下方按钮打开 <strong>系统声音设置</strong>
            </li>
            <li>
              在 "输出" 列表中选中 <strong>BlackHole 2ch</strong>
            </li>
          </ol>
        </div>
        <footer className="equal-buttons">
          <button type="button" onClick={onClose}>
            {' 我已设置好了 '}
          </button>
          <button type="button" className="primary" onClick={onOpenSettings}>
            {' 打开声音设置 '}
          </button>
        </footer>
      </div>
    </div>
  );
}
