// The device dialog: scans for televisions while open (each pass checks it is still current
// after every await, so an old pass never overwrites a new one), filters the list and accepts
// an address typed by hand once a television service answers there.

import { useEffect, useRef, useState } from 'react';

import { probeTvService } from '@/features/mirror/api/probe-tv-service';
import { searchDevices } from '@/features/mirror/api/search-devices';
import type { DeviceRecord } from '@/features/mirror/types/device';
import {
  displayName,
  filterRecords,
  hostPart,
  isIpv4,
  manualRecord,
  recordFromSearch,
  sameDeviceElsewhere,
  sortRecords,
} from '@/features/mirror/utils/device-list';
import { writeLog } from '@/lib/log';

export type DeviceConnectModalProps = {
  isOpen: boolean;
  connectedDevice: DeviceRecord | null;
  onConnect: (device: DeviceRecord) => void;
  onClose: () => void;
};

const kTag = '[DeviceConnectModal]';
const kPauseSteps = 15;
const kPauseStepMs = 100;
const kPickDelayMs = 1000;
const kLastIpKey = 'last_manual_ip';
const kLastNameKey = 'last_manual_name';

const log = (line: string, level: 'info' | 'warn' | 'error' = 'info') =>
  void writeLog(`${kTag} ${line}`, level);

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

function readLastManual(): { ip: string; name: string } | null {
  try {
    const ip = window.localStorage.getItem(kLastIpKey);
    return ip ? { ip, name: window.localStorage.getItem(kLastNameKey) ?? '' } : null;
  } catch {
    return null;
  }
}

function storeLastManual(ip: string, name: string) {
  try {
    window.localStorage.setItem(kLastIpKey, ip);
    window.localStorage.setItem(kLastNameKey, name);
  } catch (error) {
    console.warn('Failed to store the last manual device:', String(error));
  }
}

export function DeviceConnectModal(props: DeviceConnectModalProps) {
  const [devices, setDevicesState] = useState<DeviceRecord[]>([]);
  const [scanning, setScanningState] = useState(false);
  const [connectingId, setConnectingId] = useState<string | null>(null);
  const [search, setSearch] = useState('');
  const [manualIp, setManualIp] = useState(() => readLastManual()?.ip ?? '');
  const [manualBusy, setManualBusy] = useState(false);
  const [manualError, setManualError] = useState('');
  const [suggestion, setSuggestion] = useState<DeviceRecord | null>(null);
  const [lastManual, setLastManual] = useState(readLastManual);

  // The scan loop reads these between awaits; state alone would be stale in its closure.
  const pass = useRef(0);
  const openRef = useRef(props.isOpen);
  const scanningRef = useRef(false);
  const devicesRef = useRef<DeviceRecord[]>([]);
  const propsRef = useRef(props);
  useEffect(() => {
    propsRef.current = props;
  });

  const setDevices = (next: DeviceRecord[]) => {
    devicesRef.current = next;
    setDevicesState(next);
  };
  const setScanning = (on: boolean) => {
    scanningRef.current = on;
    setScanningState(on);
  };

  const startScan = async () => {
    if (scanningRef.current) {
      return;
    }
    const round = ++pass.current;
    setLastManual(readLastManual());
    setScanning(true);
    setDevices([]);
    log(`Started scanning round (session ${round})`);
    const current = () => openRef.current && scanningRef.current && pass.current === round;
    try {
      while (current()) {
        log('Fetching devices from backend...');
        const found = await searchDevices('casting');
        if (!current()) {
          break;
        }
        const known = new Set(devicesRef.current.map((record) => record.id));
        const records = found.map(recordFromSearch);
        for (const record of records) {
          if (!known.has(record.id)) {
            log(`Discovered new device: ${record.name} (${record.ip})`);
          }
        }
        setDevices(sortRecords(records));
        for (let step = 0; step < kPauseSteps && current(); ++step) {
          await sleep(kPauseStepMs);
        }
      }
    } catch (error) {
      log(`Search failed: ${String(error)}`, 'error');
    }
    if (pass.current === round) {
      log(`Scanning session ${round} ended`);
      setScanning(false);
    }
  };

  useEffect(() => {
    openRef.current = props.isOpen;
    if (props.isOpen) {
      // The scan's first state changes belong to the next tick, not to this commit.
      queueMicrotask(() => void startScan());
      return;
    }
    // Closing ends the pass; the next opening starts from an empty list.
    ++pass.current;
    scanningRef.current = false;
    // Opening and closing drive the scan; startScan reads everything else through refs.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [props.isOpen]);

  useEffect(
    () => () => {
      // An unmount (or StrictMode's trial one) ends the pass, so a remount scans afresh.
      openRef.current = false;
      scanningRef.current = false;
      ++pass.current;
    },
    [],
  );

  const connect = (record: DeviceRecord) => {
    propsRef.current.onConnect(record);
    propsRef.current.onClose();
  };

  const pick = (record: DeviceRecord) => {
    if (connectingId !== null) {
      return;
    }
    if (props.connectedDevice?.id === record.id) {
      log(`Device ${record.name} is already connected`);
      connect(record);
      return;
    }
    log(`User clicked connect to device: ${record.name} (${record.ip})`);
    setConnectingId(record.id);
    setTimeout(() => {
      log(`Successfully selected device: ${record.name}`);
      setConnectingId(null);
      connect(record);
    }, kPickDelayMs);
  };

  const connectManual = async (typed: string) => {
    setManualError('');
    setSuggestion(null);
    const address = typed.trim();
    log(`Attempting manual connection to IP: ${address}`);
    if (address === '') {
      setManualError('请输入IP地址');
      return;
    }
    if (!isIpv4(address)) {
      setManualError('IP地址格式不正确');
      return;
    }
    setManualBusy(true);
    try {
      const probe = await probeTvService(address);
      const listed = devicesRef.current;
      if (!probe.service_ready) {
        log(
          `Manual connect failed: no tv service on ${address} host_alive=${probe.host_alive} ` +
            `ports=${probe.checked_ports.join(' / ')} open=[${probe.open_ports.join(',')}]`,
          'warn',
        );
        const other = sameDeviceElsewhere(listed, propsRef.current.connectedDevice, address);
        if (other !== undefined) {
          log(`Found same device id at ${other.ip} (expected on ${address}), suggest switching`);
          setSuggestion(other);
        }
        let text = probe.host_alive
          ? '该 IP 上没有电视端服务：这台设备在，但不是电视（或多半是电视的 IP 变了）。'
          : '设备 IP 不可达，请确认电视与电脑在同一网络';
        if (other !== undefined) {
          text += ` 发现同一台电视的新地址 ${hostPart(other.ip)}，是否切换？`;
        }
        setManualError(text);
        return;
      }
      log(
        `Manual connect service probe passed for ${address} open_ports=[${probe.open_ports.join(',')}]`,
      );
      const name = displayName(listed, address);
      storeLastManual(address, name);
      setLastManual({ ip: address, name });
      connect(manualRecord(listed, address));
      setManualIp('');
    } catch (error) {
      log(`Manual connect error: ${String(error)}`, 'error');
      setManualError('连接失败，请检查网络后重试');
    } finally {
      setManualBusy(false);
    }
  };

  const switchToSuggestion = (record: DeviceRecord) => {
    log(`User switched target to same-id device ${record.name} (${record.ip})`);
    setSuggestion(null);
    setManualError('');
    storeLastManual(hostPart(record.ip), record.name);
    setLastManual({ ip: hostPart(record.ip), name: record.name });
    connect(record);
  };

  if (!props.isOpen) {
    return null;
  }

  const shown = filterRecords(devices, search);
  const lastName = lastManual === null ? '' : displayName(devices, lastManual.ip, lastManual.name);

  return (
    <div className="modal-backdrop device-connect-backdrop" onClick={props.onClose}>
      <div
        className="modal device-connect-modal"
        role="dialog"
        aria-label="连接设备"
        onClick={(event) => event.stopPropagation()}
      >
        <header>
          <div>
            <h2>连接设备</h2>
            <p>扫描并连接局域网内的大屏设备</p>
          </div>
          <button type="button" className="modal-close" aria-label="关闭" onClick={props.onClose}>
            ×
          </button>
        </header>

        <section className="device-manual" aria-label="手动连接">
          <h3>手动连接</h3>
          <div className="device-manual-row">
            <input
              type="text"
              aria-label="设备IP地址"
              placeholder="输入IP地址 (如: 192.168.1.100)"
              value={manualIp}
              disabled={manualBusy}
              onChange={(event) => {
                setManualIp(event.target.value);
                setManualError('');
                setSuggestion(null);
              }}
            />
            <button
              type="button"
              className="primary"
              disabled={manualBusy}
              onClick={() => void connectManual(manualIp)}
            >
              {manualBusy ? '连接中...' : '连接'}
            </button>
          </div>
          {manualError !== '' && (
            <p className="device-manual-error" role="alert">
              {manualError}
            </p>
          )}
          {suggestion !== null && (
            <button
              type="button"
              className="device-suggestion"
              onClick={() => switchToSuggestion(suggestion)}
            >
              {` 切换到 ${suggestion.name}（${hostPart(suggestion.ip)}） `}
            </button>
          )}
          <p className="device-note"> 仅需输入设备IP，系统会自动尝试 52358 / 52359 端口连接 </p>
        </section>

        {lastManual !== null && (
          <section
            className="device-last"
            aria-label="上次连接设备"
            onClick={() => {
              setManualIp(lastManual.ip);
              void connectManual(lastManual.ip);
            }}
          >
            <span className="device-last-label">上次连接设备</span>
            <span className="device-last-name">{lastName}</span>
            <span className="device-last-ip">{lastManual.ip}</span>
            <button
              type="button"
              disabled={manualBusy}
              onClick={(event) => {
                event.stopPropagation();
                setManualIp(lastManual.ip);
                void connectManual(lastManual.ip);
              }}
            >
              {' 连接 '}
            </button>
          </section>
        )}

        <div className="device-divider">或扫描设备</div>

        <div className="device-scan-row">
          <input
            type="search"
            aria-label="搜索设备"
            placeholder="搜索设备 IP 或名称"
            value={search}
            onChange={(event) => setSearch(event.target.value)}
          />
          <button type="button" disabled={scanning} onClick={() => void startScan()}>
            {scanning ? '扫描中...' : '重新扫描'}
          </button>
        </div>

        <ul className="device-list" aria-label="设备列表">
          {devices.length === 0 && scanning && (
            <li className="device-empty">
              <p>正在扫描局域网设备...</p>
              <p>请确保设备已开机并连接到同一网络</p>
            </li>
          )}
          {devices.length === 0 && !scanning && (
            <li className="device-empty">
              <p>未发现可用设备</p>
              <p>请检查设备是否开机并连接到同一网络</p>
              <p>并确保电视上的Velmora投屏已打开</p>
            </li>
          )}
          {devices.length > 0 && shown.length === 0 && (
            <li className="device-empty">
              <p>未找到匹配设备</p>
              <p>可尝试按设备名称或 IP 地址筛选</p>
            </li>
          )}
          {shown.map((record) => {
            const connected = props.connectedDevice?.id === record.id;
            const busy = connectingId === record.id;
            return (
              <li
                key={record.id}
                className={connected ? 'device-card device-card-connected' : 'device-card'}
                aria-label={record.name}
                onClick={() => pick(record)}
              >
                <span className="device-name">{record.name}</span>
                {connected && <span className="badge badge-green"> 已连接 </span>}
                <span className="device-model">
                  {record.model === 'Unknown' ? 'TV' : record.model}
                </span>
                <span className="device-ip">{record.ip}</span>
                {!connected && (
                  <button
                    type="button"
                    disabled={busy}
                    onClick={(event) => {
                      event.stopPropagation();
                      pick(record);
                    }}
                  >
                    {busy ? '连接中...' : '连接'}
                  </button>
                )}
              </li>
            );
          })}
        </ul>

        <footer className="device-footer">
          <p>
            <strong>连接提示：</strong>
            {
              ' 如无法自动发现设备，请尝试手动连接，或检查电脑防火墙设置；电视端Velmora投屏版本需≥ 2.9.1682。 '
            }
          </p>
        </footer>
      </div>
    </div>
  );
}
