// The idle page: what the phone receiver is doing, how to reach it, and the restart button.

import { useState, type ReactNode } from 'react';

import type { CastReceiverStatus, ReceiverStatus } from '@/features/receiver/types/receiver';

export function receiverDeviceName(bindIp: string | null): string {
  const tail = bindIp === null ? '' : (bindIp.split('.').pop() ?? '');
  return `Velmora投屏_${tail}(pc)`;
}

function heading(phase: ReceiverStatus['phase']): string {
  switch (phase) {
    case 'listening':
      return '等待手机连接';
    case 'starting':
      return '正在启动接收服务';
    case 'failed':
      return '接收服务启动失败';
    default:
      return '接收服务未启动';
  }
}

function line(status: ReceiverStatus): string {
  if (status.phase === 'starting') {
    return '正在检测无线网络并准备镜像接收';
  }
  if (status.phase === 'failed') {
    return status.error ?? '请确认电脑已连接无线网络后重试';
  }
  return '接收服务将在Velmora投屏运行期间保持监听';
}

type Guide = 'app' | 'airplay' | 'dlna';

const kTabs: { key: Guide; label: string }[] = [
  { key: 'app', label: '安卓镜像' },
  { key: 'airplay', label: '苹果镜像' },
  { key: 'dlna', label: '影视投屏' },
];

function castProtocolOn(cast: CastReceiverStatus | null, protocol: string): boolean {
  return cast !== null && cast.supported && cast.enabled && cast.protocols.includes(protocol);
}

function GuideText({
  guide,
  name,
  cast,
}: {
  guide: Guide;
  name: string;
  cast: CastReceiverStatus | null;
}) {
  const device = <b>{name}</b>;
  if (guide === 'app') {
    return (
      <p>
        {' 用 '}
        <b>Velmora手机版</b>
        {' 搜索并连接 '}
        {device}
      </p>
    );
  }
  if (guide === 'airplay') {
    if (!castProtocolOn(cast, 'airplay')) {
      return <p>AirPlay 接收未启用（可在设置中打开）</p>;
    }
    return (
      <p>
        {' 苹果设备（手机、Pad等）打开 '}
        <b>控制中心</b>
        {' → 点 '}
        <span className="receiver-icon-mirror" aria-hidden="true" />
        <b>「屏幕镜像」</b>
        {' → 选 '}
        {device}
      </p>
    );
  }
  if (!castProtocolOn(cast, 'dlna')) {
    return <p>DLNA 接收未启用（可在设置中打开）</p>;
  }
  return (
    <p>
      {' 手机视频 App 里点 '}
      <svg
        className="receiver-icon-tv"
        viewBox="0 0 24 18"
        width="20"
        height="15"
        aria-hidden="true"
      >
        <path d="M8 1l4 3 4-3" fill="none" stroke="currentColor" />
        <rect x="1" y="4" width="22" height="13" rx="3" fill="none" stroke="currentColor" />
        <text x="12" y="14" fontSize="7" textAnchor="middle" fill="currentColor">
          TV
        </text>
      </svg>
      {' → 选 '}
      {device}
    </p>
  );
}

export function WaitingPage({
  status,
  cast,
  audioCard,
  restarting,
  onRestart,
}: {
  status: ReceiverStatus;
  cast: CastReceiverStatus | null;
  audioCard: ReactNode;
  restarting: boolean;
  onRestart: () => void;
}) {
  const [guide, setGuide] = useState<Guide>('app');
  const listening = status.phase === 'listening';
  const name = receiverDeviceName(status.bindIp);
  return (
    <div className="receiver-waiting" data-phase={status.phase}>
      <div className={`receiver-waiting-icon${status.phase === 'starting' ? ' spinning' : ''}`}>
        {listening && <span className="receiver-signal-dot" />}
      </div>
      <h1 className="receiver-waiting-heading">{heading(status.phase)}</h1>
      {audioCard}
      {!listening && <p className="receiver-waiting-line">{line(status)}</p>}
      {listening && (
        <>
          <div role="tablist" aria-label="投屏方式" className="receiver-guide-tabs">
            {kTabs.map((tab) => (
              <button
                key={tab.key}
                type="button"
                role="tab"
                aria-selected={guide === tab.key}
                onClick={() => setGuide(tab.key)}
              >
                {tab.label}
              </button>
            ))}
          </div>
          <div role="tabpanel" className="receiver-guide-panel">
            <GuideText guide={guide} name={name} cast={cast} />
          </div>
          <button
            type="button"
            className="receiver-restart"
            disabled={restarting}
            onClick={onRestart}
          >
            {restarting ? '重启中，约 5 秒后重新搜索…' : '搜索不到设备？重启服务'}
          </button>
        </>
      )}
      {(status.phase === 'failed' || status.phase === 'stopped') && (
        <button
          type="button"
          className="receiver-retry"
          title="重新启动接收服务"
          onClick={onRestart}
        >
          {restarting ? (
            <>
              <span className="spinning" aria-hidden="true" />
              正在重试
            </>
          ) : (
            '重新启动'
          )}
        </button>
      )}
      <footer className="receiver-waiting-footer">
        {status.bindIp && (
          <span>
            本机无线地址 <b>{status.bindIp}</b>
          </span>
        )}
        {status.ssid && (
          <span>
            当前 Wi-Fi <b>{status.ssid}</b>
          </span>
        )}
        {status.bindIp && <span>请确认手机与电脑连接同一个 Wi-Fi</span>}
      </footer>
    </div>
  );
}
