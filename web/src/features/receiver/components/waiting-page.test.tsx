// The "苹果镜像" guide of the waiting page: the steps with the device's name while the cast
// receiver lists AirPlay, the switched-off line otherwise.
import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';

import { WaitingPage } from '@/features/receiver/components/waiting-page';
import type { CastReceiverStatus, ReceiverStatus } from '@/features/receiver/types/receiver';

const kListening = {
  phase: 'listening',
  label: '等待手机连接',
  bindIp: '192.0.2.23',
  ssid: null,
  connected: false,
  error: null,
} as unknown as ReceiverStatus;

function cast(fields: Partial<CastReceiverStatus>): CastReceiverStatus {
  return {
    supported: true,
    enabled: true,
    phase: 'running',
    deviceName: 'Velmora投屏_23(pc)',
    bindIp: '192.0.2.23',
    protocols: ['dlna', 'airplay'],
    error: null,
    ...fields,
  } as unknown as CastReceiverStatus;
}

function airplayGuide(status: CastReceiverStatus | null): HTMLElement {
  render(
    <WaitingPage
      status={kListening}
      cast={status}
      audioCard={null}
      restarting={false}
      onRestart={() => {}}
    />,
  );
  fireEvent.click(screen.getByRole('tab', { name: '苹果镜像' }));
  return screen.getByRole('tabpanel');
}

describe('the AirPlay guide', () => {
  it('walks an iPhone through screen mirroring to this receiver while AirPlay is listed', () => {
    const panel = airplayGuide(cast({}));
    expect(panel.textContent).toBe(
      ' 苹果设备（手机、Pad等）打开 控制中心 → 点 「屏幕镜像」 → 选 Velmora投屏_23(pc)',
    );
    expect(panel.querySelector('.receiver-icon-mirror')).not.toBeNull();
    expect([...panel.querySelectorAll('b')].map((b) => b.textContent)).toEqual([
      '控制中心',
      '「屏幕镜像」',
      'Velmora投屏_23(pc)',
    ]);
  });

  it.each([
    ['no cast status yet', null],
    ['AirPlay not in the protocol list', cast({ protocols: ['dlna'] })],
    ['receiving switched off', cast({ enabled: false })],
    ['not supported', cast({ supported: false })],
  ])('says AirPlay is off with %s', (_name, status) => {
    expect(airplayGuide(status).textContent).toBe('AirPlay 接收未启用（可在设置中打开）');
  });
});
