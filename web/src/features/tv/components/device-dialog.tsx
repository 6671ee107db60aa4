// The device dialog: the manual address, the LAN scan and the list of what it found.

import { useRef } from 'react';

import { ConnectButton } from '@/features/tv/components/connect-button';
import { TutorialLink } from '@/features/tv/components/tutorial-link';
import { TvDialog } from '@/features/tv/components/tv-dialog';
import type { ScannedDevice } from '@/features/tv/types/tv';
import { manualPort } from '@/features/tv/utils/console-text';

export type ManualAddress = { segments: string[]; portText: string };

export function manualTarget(address: ManualAddress): string {
  return `${address.segments.join('.')}:${manualPort(address.portText)}`;
}

export function DeviceDialog(props: {
  address: ManualAddress;
  onAddress: (address: ManualAddress) => void;
  onManualConnect: () => void;
  scanning: boolean;
  scanned: ScannedDevice[];
  shown: ScannedDevice[];
  lastIp: string;
  filter: string;
  onFilter: (filter: string) => void;
  onScan: () => void;
  onConnect: (device: ScannedDevice) => void;
  connectingTarget: string | null;
  hoverTarget: string | null;
  onHover: (target: string | null) => void;
  onClose: () => void;
}) {
  const fields = useRef<(HTMLInputElement | null)[]>([]);
  const manual = manualTarget(props.address);

  const setSegment = (index: number, value: string) => {
    const segments = props.address.segments.map((segment, i) => (i === index ? value : segment));
    props.onAddress({ ...props.address, segments });
    if (index < 3 && value.length >= 3) {
      fields.current[index + 1]?.focus();
    }
  };

  let list;
  if (props.scanning && props.scanned.length === 0) {
    list = <p className="tv-empty">正在扫描局域网...</p>;
  } else if (props.shown.length === 0) {
    list = (
      <p className="tv-empty">
        {props.scanned.length === 0
          ? '暂未发现设备，请确保电视开启了ADB调试模式'
          : '没有找到匹配的设备'}
      </p>
    );
  } else {
    list = (
      <ul className="tv-device-list" aria-label="可用设备">
        {props.shown.map((device) => {
          const target = `${device.ip}:${device.port}`;
          return (
            <li key={target} className="tv-device-row">
              <span className="tv-status-dot" aria-hidden="true" />
              <div className="tv-device-row-text">
                <div>
                  <span className="tv-device-name">{device.name}</span>
                  {device.ip === props.lastIp && <span className="badge">上次连接</span>}
                </div>
                <div className="tv-muted">
                  {device.ip}
                  {device.model !== '' && ` • ${device.model}`}
                </div>
              </div>
              <ConnectButton
                target={target}
                label={`连接 ${target}`}
                connectingTarget={props.connectingTarget}
                hovered={props.hoverTarget === target}
                onHover={props.onHover}
                onPress={() => props.onConnect(device)}
              />
            </li>
          );
        })}
      </ul>
    );
  }

  return (
    <TvDialog
      title="设备连接"
      subtitle="扫描并连接局域网内的电视设备"
      className="tv-device-dialog"
      onClose={props.onClose}
    >
      <section className="tv-manual">
        <h3>手动连接</h3>
        <div className="tv-address">
          {props.address.segments.map((segment, index) => (
            <span key={index} className="tv-segment">
              {index > 0 && '.'}
              <input
                ref={(element) => {
                  fields.current[index] = element;
                }}
                className="tv-input"
                aria-label={`IP 第${index + 1}段`}
                maxLength={3}
                value={segment}
                onChange={(event) => setSegment(index, event.target.value)}
              />
            </span>
          ))}
          :
          <input
            className="tv-input tv-port"
            aria-label="端口"
            placeholder="5555"
            value={props.address.portText}
            onChange={(event) =>
              props.onAddress({ ...props.address, portText: event.target.value })
            }
          />
          <ConnectButton
            target={manual}
            label="手动连接"
            connectingTarget={props.connectingTarget}
            hovered={props.hoverTarget === 'manual'}
            onHover={(target) => props.onHover(target === null ? null : 'manual')}
            onPress={props.onManualConnect}
          />
        </div>
        <p className="tv-hint">
          💡 此处填写电视设备的局域网IP地址，一般在电视的【设置-&gt;网络】 里查看
        </p>
      </section>
      <div className="tv-divider">或扫描局域网设备</div>
      <section>
        <div className="tv-list-head">
          <h3>可用设备</h3>
          <button type="button" disabled={props.scanning} onClick={props.onScan}>
            <span className={props.scanning ? 'tv-spinner' : 'tv-scan-icon'} aria-hidden="true" />
            扫描
          </button>
        </div>
        <input
          type="search"
          className="tv-search"
          placeholder="搜索设备名称、IP地址或型号..."
          value={props.filter}
          onChange={(event) => props.onFilter(event.target.value)}
        />
        {list}
      </section>
      <footer>
        <TutorialLink text="如何开启ADB调试？查看详细教程" />
      </footer>
    </TvDialog>
  );
}
