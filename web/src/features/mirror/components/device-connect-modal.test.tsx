import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { DeviceConnectModal } from '@/features/mirror/components/device-connect-modal';
import type { DeviceRecord, DiscoveredDevice } from '@/features/mirror/types/device';
import { recordFromSearch } from '@/features/mirror/utils/device-list';
import { type FakeBridge, installFakeBridge } from '@/testing/fake-bridge';

const tv = (ip: string, name: string, port?: number, id?: string): DiscoveredDevice => ({
  id: id ?? `id-${ip}`,
  name,
  ip,
  port,
  model: 'X5',
  device_type: 'tv',
});

// search_devices answers held in order until the test releases them.
function heldSearches(bridge: FakeBridge) {
  const pending: ((devices: DiscoveredDevice[]) => void)[] = [];
  bridge.handle('search_devices', () => new Promise((resolve) => pending.push(resolve)));
  return {
    pending,
    async release(index: number, devices: DiscoveredDevice[]) {
      await act(async () => {
        pending[index]!(devices);
      });
    },
  };
}

const advance = (ms: number) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });

const cardNames = () =>
  within(screen.getByRole('list', { name: '设备列表' }))
    .queryAllByRole('listitem')
    .filter((item) => item.classList.contains('device-card'))
    .map((item) => item.getAttribute('aria-label'));

function renderModal(bridge: FakeBridge, connected: DeviceRecord | null = null) {
  bridge.answer('log_message', null);
  const onConnect = vi.fn();
  const onClose = vi.fn();
  const view = render(
    <DeviceConnectModal
      isOpen
      connectedDevice={connected}
      onConnect={onConnect}
      onClose={onClose}
    />,
  );
  const rerender = (isOpen: boolean) =>
    view.rerender(
      <DeviceConnectModal
        isOpen={isOpen}
        connectedDevice={connected}
        onConnect={onConnect}
        onClose={onClose}
      />,
    );
  return { onConnect, onClose, rerender };
}

const manualButton = () =>
  within(screen.getByRole('region', { name: '手动连接' })).getByRole('button', { name: '连接' });

const logs = (bridge: FakeBridge) => bridge.callsOf('log_message').map((args) => args.msg);

beforeEach(() => {
  vi.useFakeTimers();
  window.localStorage.clear();
});

afterEach(() => {
  vi.useRealTimers();
});

describe('DeviceConnectModal scanning', () => {
  it('lists each answer sorted, drops devices that stopped answering and ignores stale passes', async () => {
    const bridge = installFakeBridge();
    const searches = heldSearches(bridge);
    const { rerender } = renderModal(bridge);
    await advance(0);
    expect(screen.getByText('正在扫描局域网设备...')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: '扫描中...' })).toBeDisabled();

    await searches.release(0, [
      tv('192.168.1.20', 'B', 8000),
      tv('192.168.1.3', 'A', 52359),
      tv('192.168.1.3', '', 52358),
    ]);
    expect(cardNames()).toEqual(['电视 192.168.1.3', 'A', 'B']);
    expect(logs(bridge)).toContain(
      '[DeviceConnectModal] Discovered new device: B (192.168.1.20:8000)',
    );

    // The next search, 1.5 s later, no longer finds B.
    await advance(1500);
    expect(searches.pending).toHaveLength(2);
    await searches.release(1, [tv('192.168.1.3', 'A', 52359)]);
    expect(cardNames()).toEqual(['A']);

    // A pass that was still waiting when the dialog closed and reopened never shows its answer.
    await advance(1500);
    expect(searches.pending).toHaveLength(3);
    rerender(false);
    rerender(true);
    await advance(0);
    expect(searches.pending).toHaveLength(4);
    await searches.release(2, [tv('10.0.0.9', 'Stale', 52358)]);
    expect(screen.queryByLabelText('Stale')).toBeNull();
    await searches.release(3, [tv('10.0.0.8', 'Fresh', 52358)]);
    expect(cardNames()).toEqual(['Fresh']);
  });

  it('ends the scan on a failed search and keeps what it showed', async () => {
    const bridge = installFakeBridge();
    let calls = 0;
    bridge.handle('search_devices', () => {
      calls += 1;
      if (calls === 1) {
        return [tv('192.168.1.3', 'A', 52358)];
      }
      throw 'mdns down';
    });
    renderModal(bridge);
    await advance(0);
    await advance(1500);
    expect(cardNames()).toEqual(['A']);
    expect(screen.getByRole('button', { name: '重新扫描' })).toBeEnabled();
    expect(logs(bridge)).toEqual(
      expect.arrayContaining([
        '[DeviceConnectModal] Search failed: mdns down',
        '[DeviceConnectModal] Scanning session 1 ended',
      ]),
    );
  });

  it('filters by address, name or model', async () => {
    const bridge = installFakeBridge().answer('search_devices', [
      tv('192.168.1.3', 'Living', 52358),
      tv('192.168.1.4', '卧室', 52358),
    ]);
    renderModal(bridge);
    await advance(0);
    const search = screen.getByRole('searchbox', { name: '搜索设备' });
    fireEvent.change(search, { target: { value: ' living ' } });
    expect(cardNames()).toEqual(['Living']);
    fireEvent.change(search, { target: { value: '1.4' } });
    expect(cardNames()).toEqual(['卧室']);
    fireEvent.change(search, { target: { value: 'zzz' } });
    expect(screen.getByText('未找到匹配设备')).toBeInTheDocument();
  });
});

describe('DeviceConnectModal picking', () => {
  it('hands over the connected device at once and another after 1000 ms', async () => {
    const found = [tv('192.168.1.3', 'A', 52358), tv('192.168.1.4', 'B', 52358)];
    const bridge = installFakeBridge().answer('search_devices', found);
    const connected = recordFromSearch(found[0]!);
    const { onConnect, onClose } = renderModal(bridge, connected);
    await advance(0);
    const cardA = screen.getByLabelText('A');
    expect(within(cardA).getByText('已连接')).toBeInTheDocument();
    expect(within(cardA).queryByRole('button')).toBeNull();
    fireEvent.click(cardA);
    expect(onConnect).toHaveBeenCalledWith(connected);
    expect(onClose).toHaveBeenCalledTimes(1);

    fireEvent.click(within(screen.getByLabelText('B')).getByRole('button', { name: '连接' }));
    expect(
      within(screen.getByLabelText('B')).getByRole('button', { name: '连接中...' }),
    ).toBeDisabled();
    await advance(999);
    expect(onConnect).toHaveBeenCalledTimes(1);
    await advance(1);
    expect(onConnect).toHaveBeenLastCalledWith(recordFromSearch(found[1]!));
    expect(onClose).toHaveBeenCalledTimes(2);
  });
});

describe('DeviceConnectModal manual address', () => {
  const hostAlive = '该 IP 上没有电视端服务：这台设备在，但不是电视（或多半是电视的 IP 变了）。';
  const unreachable = '设备 IP 不可达，请确认电视与电脑在同一网络';
  const probe = (ready: boolean, alive: boolean) => ({
    ip: 'x',
    service_ready: ready,
    host_alive: alive,
    open_ports: ready ? [5990] : [],
    checked_ports: [27181, 5990],
  });
  const cases: [string, string, ((bridge: FakeBridge) => void) | null, string][] = [
    ['empty', '  ', null, '请输入IP地址'],
    ['a part above 255', '192.168.1.256', null, 'IP地址格式不正确'],
    ['three parts', '192.168.1', null, 'IP地址格式不正确'],
    [
      'a host without the service',
      '192.168.1.7',
      (b) => b.answer('probe_tv_service', probe(false, true)),
      hostAlive,
    ],
    [
      'no host',
      '192.168.1.7',
      (b) => b.answer('probe_tv_service', probe(false, false)),
      unreachable,
    ],
    [
      'a failed probe',
      '192.168.1.7',
      (b) => b.fail('probe_tv_service', 'boom'),
      '连接失败，请检查网络后重试',
    ],
  ];
  it.each(cases)('refuses %s', async (_name, typed, setup, text) => {
    const bridge = installFakeBridge().answer('search_devices', []);
    setup?.(bridge);
    const { onConnect } = renderModal(bridge);
    await advance(0);
    fireEvent.change(screen.getByLabelText('设备IP地址'), { target: { value: typed } });
    fireEvent.click(manualButton());
    await advance(0);
    expect(screen.getByRole('alert')).toHaveTextContent(text);
    expect(onConnect).not.toHaveBeenCalled();
    expect(bridge.callsOf('probe_tv_service')).toHaveLength(setup === null ? 0 : 1);
    expect(window.localStorage.getItem('last_manual_ip')).toBeNull();
    // Typing clears the error.
    fireEvent.change(screen.getByLabelText('设备IP地址'), { target: { value: '1' } });
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('connects with port 52358 whatever port answered and remembers the address', async () => {
    const listed = tv('192.168.1.9', '客厅', 27181, 'tv-9');
    const bridge = installFakeBridge()
      .answer('search_devices', [listed])
      .answer('probe_tv_service', probe(true, true));
    const { onConnect, onClose } = renderModal(bridge);
    await advance(0);
    fireEvent.change(screen.getByLabelText('设备IP地址'), { target: { value: '192.168.1.9' } });
    fireEvent.click(manualButton());
    await advance(0);
    expect(bridge.callsOf('probe_tv_service')).toEqual([{ ip: '192.168.1.9' }]);
    expect(onConnect).toHaveBeenCalledWith({
      id: 'remote-192.168.1.9:52358',
      name: '客厅',
      ip: '192.168.1.9:52358',
      model: '局域网设备',
      status: 'connected',
      deviceId: 'tv-9',
      raw: { ...listed, port: 52358, manual: true },
    });
    expect(onClose).toHaveBeenCalled();
    expect(window.localStorage.getItem('last_manual_ip')).toBe('192.168.1.9');
    expect(window.localStorage.getItem('last_manual_name')).toBe('客厅');
    expect(screen.getByLabelText('设备IP地址')).toHaveValue('');
    expect(screen.getByLabelText('上次连接设备')).toHaveTextContent('192.168.1.9');
  });

  it('suggests the connected television at its new address and switches to it', async () => {
    const moved = tv('192.168.1.50', '客厅', 52358, 'tv-9');
    const connected: DeviceRecord = {
      ...recordFromSearch({ ...moved, ip: '192.168.1.40' }),
    };
    const bridge = installFakeBridge()
      .answer('search_devices', [moved])
      .answer('probe_tv_service', probe(false, true));
    const { onConnect } = renderModal(bridge, connected);
    await advance(0);
    fireEvent.change(screen.getByLabelText('设备IP地址'), { target: { value: '192.168.1.40' } });
    fireEvent.click(manualButton());
    await advance(0);
    expect(screen.getByRole('alert')).toHaveTextContent(
      `${hostAlive} 发现同一台电视的新地址 192.168.1.50，是否切换？`,
    );
    fireEvent.click(screen.getByRole('button', { name: '切换到 客厅（192.168.1.50）' }));
    expect(onConnect).toHaveBeenCalledWith(recordFromSearch(moved));
    expect(window.localStorage.getItem('last_manual_ip')).toBe('192.168.1.50');
  });

  it('pre-fills the last manual address and connects it from its card', async () => {
    window.localStorage.setItem('last_manual_ip', '192.168.1.77');
    window.localStorage.setItem('last_manual_name', '书房');
    const bridge = installFakeBridge()
      .answer('search_devices', [])
      .answer('probe_tv_service', probe(true, true));
    const { onConnect } = renderModal(bridge);
    await advance(0);
    expect(screen.getByLabelText('设备IP地址')).toHaveValue('192.168.1.77');
    const card = screen.getByLabelText('上次连接设备');
    expect(card).toHaveTextContent('书房');
    fireEvent.click(within(card).getByRole('button', { name: '连接' }));
    await advance(0);
    expect(onConnect).toHaveBeenCalledWith(
      expect.objectContaining({ ip: '192.168.1.77:52358', name: '电视 192.168.1.77' }),
    );
  });
});
