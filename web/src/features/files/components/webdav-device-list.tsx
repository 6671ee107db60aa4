// The device list the file manager shows while it is not connected: scanned peers, the
// history of devices connected to and the manual-add dialog.

import { useCallback, useEffect, useImperativeHandle, useRef, useState, type Ref } from 'react';

import { getLocalIp } from '@/features/files/api/get-local-ip';
import { searchDevices } from '@/features/files/api/search-devices';
import {
  readHistory,
  readLastScan,
  rememberDevice,
  writeHistory,
  writeLastScan,
} from '@/features/files/hooks/use-device-history';
import {
  manualIpPrefix,
  matchesSearch,
  scannedDevice,
  sortByIp,
  typeLabel,
  type WebdavDevice,
} from '@/features/files/utils/device-list';
import { toast } from '@/lib/ui/notify';

export type DeviceListHandle = { openManualAdd: (device?: Partial<WebdavDevice>) => void };

type ManualForm = { name: string; ip: string; port: string; username: string; password: string };

const kEmptyForm: ManualForm = { name: '', ip: '', port: '5990', username: '', password: '' };

export function WebDavDeviceList(props: {
  connectedDevice?: { ip: string; name?: string } | null;
  onConnect: (device: WebdavDevice) => void;
  onScanComplete?: (ips: string[]) => void;
  ref?: Ref<DeviceListHandle>;
}) {
  const { connectedDevice, onConnect, onScanComplete, ref: handle } = props;
  const [devices, setDevices] = useState<WebdavDevice[]>([]);
  const [history, setHistory] = useState<WebdavDevice[]>([]);
  const [scanning, setScanning] = useState(false);
  const [search, setSearch] = useState('');
  const [typeFilter, setTypeFilter] = useState('all');
  const [manualOpen, setManualOpen] = useState(false);
  const [form, setForm] = useState<ManualForm>(kEmptyForm);
  const scanningRef = useRef(false);
  const shownScan = useRef(false);
  const connectedIp = (connectedDevice?.ip ?? '').split(':')[0] ?? '';
  const connectedName = connectedDevice?.name;

  const scan = useCallback(async () => {
    if (scanningRef.current) {
      return;
    }
    scanningRef.current = true;
    setScanning(true);
    try {
      const results = await searchDevices('file_transfer', connectedIp === '' ? null : connectedIp);
      const found = sortByIp(
        results.map((result, index) =>
          scannedDevice(result, index, { name: connectedName, ip: connectedIp }),
        ),
      );
      shownScan.current = true;
      setDevices(found);
      writeLastScan(found).catch((error: unknown) =>
        console.warn('webdav_last_scan not stored', String(error)),
      );
      onScanComplete?.(found.map((device) => device.ip));
    } catch {
      toast('error', '扫描失败');
    } finally {
      scanningRef.current = false;
      setScanning(false);
    }
  }, [connectedIp, connectedName, onScanComplete]);

  useEffect(() => {
    let live = true;
    void (async () => {
      const [stored, cached] = await Promise.all([readHistory(), readLastScan()]);
      if (!live) {
        return;
      }
      setHistory(stored);
      if (!shownScan.current && cached.length > 0) {
        setDevices(cached);
      }
    })();
    // eslint-disable-next-line react-hooks/set-state-in-effect
    void scan();
    return () => {
      live = false;
    };
    // Scans once when created; later scans come from the button.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const choose = useCallback(
    (device: WebdavDevice) => {
      rememberDevice(device)
        .then(setHistory)
        .catch((error: unknown) => console.warn('webdav_history not stored', String(error)));
      onConnect(device);
    },
    [onConnect],
  );

  const openManualAdd = useCallback((device?: Partial<WebdavDevice>) => {
    if (device !== undefined) {
      setForm({
        name: device.name ?? '',
        ip: device.ip ?? '',
        port: String(device.port ?? 5990),
        username: device.username ?? '',
        password: device.password ?? '',
      });
      setManualOpen(true);
      return;
    }
    setForm(kEmptyForm);
    setManualOpen(true);
    getLocalIp()
      .then((ip) => setForm((current) => ({ ...current, ip: manualIpPrefix(ip) })))
      .catch(() => undefined);
  }, []);

  useImperativeHandle(handle, () => ({ openManualAdd }), [openManualAdd]);

  const addManual = () => {
    if (form.ip.trim() === '' || form.port.trim() === '') {
      toast('warning', '请填写IP地址和端口');
      return;
    }
    const ip = form.ip.trim();
    const device: WebdavDevice = {
      id: `manual-${Date.now()}`,
      name: form.name.trim() === '' ? `Device ${ip}` : form.name.trim(),
      ip,
      port: Number.parseInt(form.port, 10),
      type: 'other',
      username: form.username,
      password: form.password,
      lastSeen: '刚刚',
      totalSize: '-',
      usedSize: '-',
    };
    setManualOpen(false);
    setForm(kEmptyForm);
    choose(device);
  };

  const removeHistory = async (id: string) => {
    try {
      const next = (await readHistory()).filter((entry) => entry.id !== id);
      await writeHistory(next);
      setHistory(next);
      toast('success', '已删除历史记录');
    } catch {
      toast('error', '删除失败');
    }
  };

  const shown = devices.filter(
    (device) =>
      matchesSearch(device, search) && (typeFilter === 'all' || device.type === typeFilter),
  );
  const onlineIps = new Set(devices.map((device) => device.ip));

  return (
    <section className="files-device-list" aria-label="设备列表">
      <header className="files-header">
        <div>
          <h1>文件管理</h1>
          <p className="files-muted">
            可浏览电视端【Velmora投屏-&gt;我的文件】，若未打开会自动尝试拉起，也可访问局域网中其他Velmora客户端共享的媒体库
          </p>
        </div>
        <div className="button-row">
          <button type="button" onClick={() => openManualAdd()}>
            手动添加
          </button>
          <button type="button" className="primary" disabled={scanning} onClick={() => void scan()}>
            {scanning ? '扫描中...' : '扫描设备'}
          </button>
        </div>
      </header>
      <div className="files-filters">
        <input
          type="search"
          placeholder="搜索设备名称或IP..."
          value={search}
          onChange={(event) => setSearch(event.target.value)}
        />
        <select
          aria-label="设备类型"
          value={typeFilter}
          onChange={(event) => setTypeFilter(event.target.value)}
        >
          <option value="all">全部类型</option>
          <option value="tv">电视</option>
          <option value="pc">电脑</option>
        </select>
      </div>
      <h2 className="files-section-title">在线设备 ({shown.length})</h2>
      {shown.length === 0 ? (
        <p className="files-empty">未找到匹配的设备</p>
      ) : (
        <ul className="files-device-cards" aria-label="在线设备">
          {shown.map((device) => (
            <li key={`${device.id}-${device.ip}`}>
              <button
                type="button"
                className={`files-device-card${device.ip === connectedIp ? ' files-current' : ''}`}
                aria-label={device.name}
                onClick={() => choose(device)}
              >
                <span className="files-device-name">{device.name}</span>
                <span className="files-muted">
                  {device.ip}:{device.port} • {typeLabel(device.type)}
                </span>
                {device.ip === connectedIp && <span className="badge">当前连接</span>}
              </button>
            </li>
          ))}
        </ul>
      )}
      <ul className="files-tips">
        <li>• Velmora电视端若未进入“我的文件”，桌面端会先自动尝试拉起</li>
        <li>• PC设备需要开启电脑媒体服务才能被扫描到</li>
      </ul>
      {manualOpen && (
        <div className="modal-backdrop">
          <div className="modal files-manual-dialog" role="dialog" aria-label="添加网络设备">
            <header>
              <h2>添加网络设备</h2>
            </header>
            {history.length > 0 && (
              <div className="files-history">
                <h3>历史添加设备</h3>
                <p className="files-muted">点击可直接进入</p>
                <ul aria-label="历史添加设备">
                  {history.map((entry) => (
                    <li key={`${entry.id}-${entry.ip}`} className="files-history-row">
                      <button
                        type="button"
                        className="files-history-entry"
                        onClick={() => {
                          setManualOpen(false);
                          choose(entry);
                        }}
                      >
                        <span>{entry.name}</span>
                        <span className="files-muted">
                          {entry.ip}:{entry.port}
                          {entry.username !== undefined && entry.username !== ''
                            ? ` · ${entry.username}`
                            : ''}
                        </span>
                        <span className="badge">{onlineIps.has(entry.ip) ? '在线' : '历史'}</span>
                      </button>
                      <button
                        type="button"
                        aria-label="删除历史记录"
                        title="删除历史记录"
                        onClick={() => void removeHistory(entry.id)}
                      >
                        ×
                      </button>
                    </li>
                  ))}
                </ul>
              </div>
            )}
            <label>
              名称
              <input
                value={form.name}
                onChange={(event) => setForm({ ...form, name: event.target.value })}
              />
            </label>
            <label>
              IP地址
              <input
                placeholder="192.168.x.x"
                value={form.ip}
                onChange={(event) => setForm({ ...form, ip: event.target.value })}
              />
            </label>
            <label>
              端口
              <input
                placeholder="5990"
                value={form.port}
                onChange={(event) => setForm({ ...form, port: event.target.value })}
              />
            </label>
            <label>
              用户名 <span className="files-muted">(选填)</span>
              <input
                value={form.username}
                onChange={(event) => setForm({ ...form, username: event.target.value })}
              />
            </label>
            <label>
              密码 <span className="files-muted">(选填)</span>
              <input
                type="password"
                value={form.password}
                onChange={(event) => setForm({ ...form, password: event.target.value })}
              />
            </label>
            <footer className="button-row">
              <button type="button" onClick={() => setManualOpen(false)}>
                取消
              </button>
              <button type="button" className="primary" onClick={addManual}>
                添加设备
              </button>
            </footer>
          </div>
        </div>
      )}
    </section>
  );
}
