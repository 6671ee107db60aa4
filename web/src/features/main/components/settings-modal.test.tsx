import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it } from 'vitest';

import { SettingsModal, type SettingsModalProps } from '@/features/main/components/settings-modal';
import { Overlays } from '@/lib/ui/overlays';
import { type FakeBridge, installFakeBridge } from '@/testing/fake-bridge';

const kSaved = {
  themeMode: 'light',
  castReceiverEnabled: true,
  castAdapterId: '',
  connectionTimeout: 10,
  mirrorProtocol: 'direct',
};

// A back end whose answers to reads of the saved settings are held until the test releases
// them, the latest first; each answer carries the record as it was when the read arrived.
function heldSettingsBackend() {
  const releases: (() => void)[] = [];
  let record: unknown = kSaved;
  const bridge: FakeBridge = installFakeBridge()
    .answer('plugin:store|load', null)
    .handle('plugin:store|set', (args) => {
      if (args.key === 'settings') {
        record = args.value;
      }
      return null;
    })
    .answer('plugin:store|save', null)
    .answer('plugin:app|version', '1.5.663')
    .answer('plugin:autostart|is_enabled', false)
    .answer('get_transfer_receive_enabled', true)
    .answer('set_cast_network_adapter', null)
    .answer('get_network_adapters', [
      {
        id: 'wlan0',
        name: 'wlan0',
        type: 'wifi',
        ip: '192.168.1.30',
        mac: 'aa',
        status: 'connected',
      },
    ])
    .handle('plugin:store|get', (args) => {
      if (args.key !== 'settings') {
        return { value: null, exists: false };
      }
      const answer = { value: record, exists: true };
      return new Promise((resolve) => releases.push(() => resolve(answer)));
    });
  const releaseLatest = async () => {
    await waitFor(() => expect(releases.length).toBeGreaterThan(0));
    await act(async () => releases.pop()!());
  };
  return { bridge, releaseLatest };
}

function renderDialog(isOpen: boolean) {
  const props: SettingsModalProps = {
    isOpen,
    hasUpdate: false,
    onClose: () => undefined,
    onCheckUpdate: () => undefined,
    onMirrorProtocolChanged: () => undefined,
  };
  const view = render(
    <>
      <SettingsModal {...props} />
      <Overlays />
    </>,
  );
  return {
    open: () =>
      view.rerender(
        <>
          <SettingsModal {...props} isOpen />
          <Overlays />
        </>,
      ),
  };
}

const lastSavedRecord = (bridge: FakeBridge) =>
  bridge.callsOf('plugin:store|set').at(-1)?.value as Record<string, unknown> | undefined;

describe('settings dialog loading', () => {
  it('a load that ends after the user changed a field keeps the user value', async () => {
    const { bridge, releaseLatest } = heldSettingsBackend();
    renderDialog(true);
    const timeout = await screen.findByRole('combobox', { name: '连接超时' });
    fireEvent.change(timeout, { target: { value: '30' } });
    // The start load and the opening's load.
    await releaseLatest();
    await releaseLatest();
    await waitFor(() => expect(screen.getByRole('dialog')).toHaveAttribute('data-loaded', 'true'));
    expect(screen.getByRole('combobox', { name: '连接超时' })).toHaveValue('30');
    expect(lastSavedRecord(bridge)).toMatchObject({ connectionTimeout: 30, themeMode: 'light' });
  });

  it('overlapping loads never leave the adapter other than the back end was told', async () => {
    const { bridge, releaseLatest } = heldSettingsBackend();
    const { open } = renderDialog(false);
    // The start load waits for its record; the dialog opens meanwhile.
    open();
    const adapter = await screen.findByRole('combobox', { name: '投屏网卡' });
    await waitFor(() => expect(adapter.querySelectorAll('option')).toHaveLength(2));
    await releaseLatest();
    fireEvent.change(adapter, { target: { value: 'wlan0' } });
    await releaseLatest();
    await waitFor(() => expect(screen.getByRole('dialog')).toHaveAttribute('data-loaded', 'true'));
    const told = bridge.callsOf('set_cast_network_adapter').at(-1)?.adapterId ?? '';
    expect(screen.getByRole('combobox', { name: '投屏网卡' })).toHaveValue(String(told));
    // Once loaded, a switch goes through and stays.
    fireEvent.change(screen.getByRole('combobox', { name: '投屏网卡' }), {
      target: { value: 'wlan0' },
    });
    await screen.findByText('已切换投屏网卡');
    expect(bridge.callsOf('set_cast_network_adapter').at(-1)).toEqual({ adapterId: 'wlan0' });
    expect(screen.getByRole('combobox', { name: '投屏网卡' })).toHaveValue('wlan0');
  });
});

describe('the native WebRTC line', () => {
  it("shows whether the boot policy allows native WebRTC, with the policy's reason", async () => {
    const { releaseLatest } = heldSettingsBackend();
    const props: SettingsModalProps = {
      isOpen: true,
      hasUpdate: false,
      onClose: () => undefined,
      onCheckUpdate: () => undefined,
      onMirrorProtocolChanged: () => undefined,
      nativeWebRtc: { allowed: false, reason: '当前机器命中 GDI 兼容策略' },
    };
    const view = render(<SettingsModal {...props} />);
    await releaseLatest();
    expect(await screen.findByText('已禁用')).toBeInTheDocument();
    expect(screen.getByText('当前机器命中 GDI 兼容策略')).toBeInTheDocument();
    view.rerender(<SettingsModal {...props} nativeWebRtc={{ allowed: true, reason: null }} />);
    expect(screen.getByText('可用')).toBeInTheDocument();
    expect(screen.queryByText('当前机器命中 GDI 兼容策略')).toBeNull();
  });
});
