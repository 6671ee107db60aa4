// The console's settings: automatic connection to the last device.

import { TvDialog } from '@/features/tv/components/tv-dialog';
import type { LastDevice } from '@/features/tv/types/tv';

export function SettingsDialog(props: {
  autoConnect: boolean;
  lastDevice: LastDevice;
  onAutoConnect: (on: boolean) => void;
  onClose: () => void;
}) {
  return (
    <TvDialog
      title="设置"
      subtitle="电视控制台偏好设置"
      className="tv-settings-dialog"
      onClose={props.onClose}
    >
      <div className="tv-setting-row">
        <div>
          <div>自动连接</div>
          <div className="tv-muted">启动时自动连接上次使用的设备</div>
        </div>
        <label className="switch">
          <input
            type="checkbox"
            role="switch"
            aria-label="自动连接"
            checked={props.autoConnect}
            onChange={(event) => props.onAutoConnect(event.target.checked)}
          />
          <span className="switch-track" aria-hidden="true" />
        </label>
      </div>
      {props.lastDevice.ip !== '' && (
        <p className="tv-muted">
          上次连接: {props.lastDevice.ip}:{props.lastDevice.port}
        </p>
      )}
      <footer>
        <button type="button" className="primary" onClick={props.onClose}>
          关闭
        </button>
      </footer>
    </TvDialog>
  );
}
