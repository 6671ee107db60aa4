// The console's sidebar: the device card, the four sections, settings and disconnecting.

import type { Section, TvDevice } from '@/features/tv/types/tv';

const kSections: [Section, string][] = [
  ['install', '安装应用'],
  ['apps', '应用管理'],
  ['info', '设备信息'],
  ['screen', '屏幕录制'],
];

const orDash = (value: string) => (value === '' ? '-' : value);

export function TvSidebar(props: {
  device: TvDevice;
  section: Section;
  onSection: (section: Section) => void;
  onOpenDevices: () => void;
  onSettings: () => void;
  onDisconnect: () => void;
}) {
  const { device } = props;
  return (
    <aside className="tv-sidebar">
      <h1>电视控制台</h1>
      {device.isConnected ? (
        <button type="button" className="tv-device-card" onClick={props.onOpenDevices}>
          <span className="badge badge-green">已连接</span>
          <div className="tv-device-model">{device.model === '' ? 'Android TV' : device.model}</div>
          <dl>
            {[
              ['安卓版本', orDash(device.android_version)],
              ['存储', `${orDash(device.storage_used)} / ${orDash(device.storage_total)}`],
              ['内存', `${orDash(device.ram_used)} / ${orDash(device.ram_total)}`],
              ['IP地址', orDash(device.ip)],
            ].map(([label, value]) => (
              <div key={label} className="info-row">
                <dt>{label}</dt>
                <dd>{value}</dd>
              </div>
            ))}
          </dl>
          <div className="tv-muted">点击切换设备</div>
        </button>
      ) : (
        <div className="tv-device-card">
          <div className="tv-device-model">未连接设备</div>
          <p className="tv-muted">扫描并连接电视设备后，即可使用全部功能</p>
          <button type="button" className="primary" onClick={props.onOpenDevices}>
            连接设备
          </button>
        </div>
      )}
      <nav className="tv-nav" aria-label="功能">
        {kSections.map(([section, label]) => (
          <button
            key={section}
            type="button"
            aria-current={props.section === section ? 'page' : undefined}
            className={props.section === section ? 'tv-nav-active' : ''}
            onClick={() => props.onSection(section)}
          >
            {label}
          </button>
        ))}
      </nav>
      <div className="tv-sidebar-bottom">
        <button type="button" onClick={props.onSettings}>
          设置
        </button>
        <button type="button" disabled={!device.isConnected} onClick={props.onDisconnect}>
          断开连接
        </button>
      </div>
    </aside>
  );
}
