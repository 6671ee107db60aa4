// The information section: six panels of the device's details.

import type { TvDevice } from '@/features/tv/types/tv';
import { storageUsage } from '@/features/tv/utils/storage-usage';

type Row = [label: string, value: string];

const orDash = (value: string) => (value === '' ? '-' : value);

function Panel({
  title,
  rows,
  children,
}: {
  title: string;
  rows: Row[];
  children?: React.ReactNode;
}) {
  return (
    <section className="tv-panel" aria-label={title}>
      <h3>{title}</h3>
      <dl>
        {rows.map(([label, value]) => (
          <div key={label} className="info-row">
            <dt>{label}</dt>
            <dd>{orDash(value)}</dd>
          </div>
        ))}
      </dl>
      {children}
    </section>
  );
}

export function InfoSection({ device, onRefresh }: { device: TvDevice; onRefresh: () => void }) {
  const network: Row[] = [
    ['连接类型', device.network_type],
    ['IP地址', device.network_ip === '' ? device.ip : device.network_ip],
  ];
  if (device.mac_wlan0 !== '') {
    network.push(['无线MAC', device.mac_wlan0]);
  }
  if (device.mac_eth0 !== '') {
    network.push(['有线MAC', device.mac_eth0]);
  }
  if (device.network_type === 'Wi-Fi') {
    network.push(['Wi-Fi名称', device.wifi_ssid], ['信号强度', device.wifi_rssi]);
  }
  const usage = storageUsage(device.storage_used, device.storage_total);
  return (
    <div className="tv-section">
      <div className="tv-section-head">
        <div>
          <h2>设备信息</h2>
          <p className="tv-muted">查看电视设备的详细硬件与系统信息</p>
        </div>
        <button type="button" title="刷新信息" onClick={onRefresh}>
          刷新
        </button>
      </div>
      <div className="tv-panels">
        <Panel
          title="系统概览"
          rows={[
            ['设备名称', device.model],
            ['Android版本', `${device.android_version} (SDK ${device.sdk_version})`],
            ['系统运行时间', device.uptime],
            ['序列号', device.serial],
          ]}
        />
        <Panel title="网络状态" rows={network} />
        <Panel
          title="硬件配置"
          rows={[
            ['CPU架构', device.cpu_arch],
            ['CPU型号', device.cpu_hardware],
            ['核心数', `${device.cpu_cores} Cores`],
            ['内存', `${orDash(device.ram_used)} / ${orDash(device.ram_total)}`],
          ]}
        />
        <Panel
          title="存储空间 (/data)"
          rows={[
            ['总容量', device.storage_total],
            ['已用空间', device.storage_used],
            ['剩余空间', device.storage_free],
          ]}
        >
          {device.storage_total !== '' && (
            <div
              className="tv-usage-bar"
              role="meter"
              aria-label="存储使用率"
              aria-valuetext={usage}
              title={usage}
            >
              <div className="tv-usage-fill" style={{ width: usage }} />
            </div>
          )}
        </Panel>
        <Panel
          title="蓝牙信息"
          rows={[
            ['蓝牙开关', device.bluetooth_enabled ? '开启' : '关闭'],
            ['蓝牙名称', device.bluetooth_name],
            ['蓝牙MAC', device.bluetooth_mac],
          ]}
        />
        <Panel
          title="显示与图形"
          rows={[
            ['分辨率', device.resolution],
            ['屏幕密度 (DPI)', device.density],
            ['GPU渲染器', device.gpu_renderer],
            ['OpenGL版本', device.opengl_version],
          ]}
        />
      </div>
    </div>
  );
}
