import { act, render, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';

import { MainLayout, type MainViews } from '@/features/main/components/main-layout';
import { mirrorBinding } from '@/features/mirror/mount';
import { mirrorStore, patchMirror, resetMirrorStoreForTests } from '@/features/mirror/store';
import { installFakeBridge, type FakeBridge } from '@/testing/fake-bridge';

const kViews: MainViews = {
  mirror: () => null,
  media: () => null,
  transfer: () => null,
  transcode: () => null,
};

const kTv = {
  id: 'remote-192.168.1.50',
  name: '',
  ip: '192.168.1.50:5990',
  model: '',
  status: 'online',
  deviceId: null,
  raw: {},
};

let bridge: FakeBridge;

beforeEach(() => {
  resetMirrorStoreForTests();
  bridge = installFakeBridge()
    .answer('log_message', null)
    .answer('set_tray_mirror_text', null)
    .answer('stop_mirroring', null)
    .answer('get_debug_diagnostics', { runtime_debug_enabled: true })
    .answer('plugin:store|load', null)
    .handle('plugin:store|get', (args) =>
      args.key === 'settings'
        ? { value: { mirrorProtocol: 'webview_webrtc' }, exists: true }
        : { value: null, exists: false },
    );
});

const trayTexts = () => bridge.callsOf('set_tray_mirror_text').map((a) => a.text);

describe('the main layout with the mirroring part', () => {
  it('mounts it, follows its status in the tray and unmounts it', async () => {
    const view = render(<MainLayout views={kViews} mirror={mirrorBinding} />);
    await waitFor(() => expect(mirrorStore.get().preferredProtocol).toBe('webview_webrtc'));
    await waitFor(() => expect(mirrorStore.get().runtimeDebugEnabled).toBe(true));
    expect(trayTexts()).toEqual(['镜像投屏']);
    act(() => patchMirror({ connectedDevice: kTv }));
    act(() => patchMirror({ isStreaming: true }));
    expect(trayTexts()).toEqual(['镜像投屏', '镜像投屏 (192.168.1.50)', '停止镜像 (192.168.1.50)']);
    view.unmount();
    expect(bridge.callsOf('stop_mirroring').length).toBe(1);
    expect(bridge.callsOf('log_message').map((a) => a.msg)).toContain(
      '[Mirror] MainLayout unmounted currentView=mirror isStreaming=true',
    );
    expect(bridge.listenerCount('tray-mirror-click')).toBe(0);
  });
});
