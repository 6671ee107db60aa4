// The receiver screen on fake timers over a fake back end: clicks on the cast picture as the
// pointer poll reports them, the controls' auto-hide, and the hint of a failed control.
import { act, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { PhoneReceiver } from '@/features/receiver/components/phone-receiver';
import { installFakeBridge, type FakeBridge } from '@/testing/fake-bridge';

const kPointer = {
  x: 0,
  y: 0,
  overReceiver: true,
  overCastSurface: true,
  castSurfacePressed: false,
  castSurfaceX: 0,
  castSurfaceY: 0,
  leftDown: false,
  leftPressed: false,
  leftReleased: false,
  rightPressed: false,
  middlePressed: false,
  surfacePressed: false,
  surfaceReleased: false,
  insidePhone: false,
  phoneX: 0,
  phoneY: 0,
  wheelDelta: 0,
};

const videoCast = {
  supported: true,
  enabled: true,
  phase: 'running',
  deviceName: 'Velmora投屏_20(pc)',
  bindIp: '192.0.2.20',
  protocols: ['dlna', 'airplay'],
  error: null,
  playback: {
    active: true,
    token: 't-1',
    kind: 'video',
    protocol: 'airplay',
    state: 'playing',
    controls: 15,
    positionMs: 5000,
    durationMs: 60000,
    volume: 1,
    videoWidth: 1280,
    videoHeight: 720,
  },
};

// The back end of a video cast; each pointer poll takes the next scripted snapshot.
function castBackEnd(): { bridge: FakeBridge; press(): void; move(x: number): void } {
  const queue: (typeof kPointer)[] = [];
  let at = { x: 0, y: 0 };
  const bridge = installFakeBridge()
    .answer('plugin:store|load', null)
    .answer('plugin:store|get', { value: null, exists: false })
    .answer('get_receiver_status', {
      phase: 'listening',
      label: '等待手机连接',
      bindIp: null,
      ssid: null,
      connected: false,
      error: null,
    })
    .answer('get_cast_status', videoCast)
    .answer('get_cast_metadata', null)
    .answer('get_receiver_window_state', { fullscreen: false, verticalFullscreen: false })
    .answer('set_receiver_fullscreen', null)
    .answer('plugin:window|outer_position', { x: 512, y: 30 })
    .answer('plugin:window|inner_size', { width: 896, height: 540 })
    .answer('plugin:window|is_maximized', false)
    .answer('apply_receiver_window_shape', null)
    .answer('focus_cast_webview', false)
    .answer('cast_playback_control', null)
    .answer('update_cast_video_surface', null)
    .answer('log_message', null)
    .handle('get_receiver_pointer_state', () => queue.shift() ?? { ...kPointer, ...at });
  return {
    bridge,
    press: () => queue.push({ ...kPointer, castSurfacePressed: true }),
    move: (x: number) => {
      at = { x, y: 10 };
    },
  };
}

async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

afterEach(() => vi.useRealTimers());

describe('clicks on the cast picture', () => {
  it.each([
    // Two presses 300 ms apart: one double click, the cast full screen, no play/pause.
    { gap: 300, fullscreen: [{ fullscreen: true }], controls: [] as string[] },
    // 400 ms apart: two single clicks, each a play/pause 360 ms after it.
    { gap: 400, fullscreen: [], controls: ['pause', 'pause'] },
  ])('$gap ms apart', async ({ gap, fullscreen, controls }) => {
    vi.useFakeTimers();
    const { bridge, press } = castBackEnd();
    render(<PhoneReceiver />);
    await advance(100);
    press();
    await advance(gap);
    press();
    await advance(1000);
    expect(bridge.callsOf('set_receiver_fullscreen')).toEqual(fullscreen);
    expect(bridge.callsOf('cast_playback_control').map((call) => call.control)).toEqual(controls);
  });
});

describe('the cast bar', () => {
  it('shows on a pointer move and hides 3000 ms after the last one', async () => {
    vi.useFakeTimers();
    const { move } = castBackEnd();
    render(<PhoneReceiver />);
    await advance(100);
    expect(screen.queryByTitle('暂停')).toBeNull();
    move(50);
    await advance(100);
    expect(screen.getByTitle('暂停')).toBeInTheDocument();
    await advance(2900);
    expect(screen.getByTitle('暂停')).toBeInTheDocument();
    await advance(200);
    expect(screen.queryByTitle('暂停')).toBeNull();
  });

  it('shows a failed control in the hint until another cast comes', async () => {
    vi.useFakeTimers();
    const { bridge, move } = castBackEnd();
    bridge.fail('cast_playback_control', 'Ambrelink result -3');
    render(<PhoneReceiver />);
    await advance(100);
    move(50);
    await advance(100);
    await act(async () => {
      screen.getByTitle('暂停').click();
      await vi.advanceTimersByTimeAsync(50);
    });
    expect(screen.getByRole('status')).toHaveTextContent('投屏控制未成功，请重试');
    await act(async () => {
      bridge.emit('cast-receiver-status', {
        ...videoCast,
        playback: { ...videoCast.playback, token: 't-2' },
      });
      await vi.advanceTimersByTimeAsync(50);
    });
    expect(screen.queryByRole('status')).toBeNull();
  });
});

// A phone session whose remote control is ready but not yet on; each poll takes the next
// scripted snapshot, and then the last one again without its one-time press and wheel fields.
function phoneBackEnd(): { bridge: FakeBridge; next(fields: Partial<typeof kPointer>): void } {
  const queue: (typeof kPointer)[] = [];
  let last = { ...kPointer };
  const take = () => {
    const snapshot = queue.shift();
    if (snapshot === undefined) {
      return last;
    }
    last = {
      ...snapshot,
      surfacePressed: false,
      rightPressed: false,
      leftPressed: false,
      wheelDelta: 0,
    };
    return snapshot;
  };
  const bridge = installFakeBridge()
    .answer('plugin:store|load', null)
    .answer('plugin:store|get', { value: null, exists: false })
    .answer('get_receiver_status', {
      phase: 'connected',
      label: '已连接',
      bindIp: '192.0.2.20',
      ssid: null,
      connected: true,
      error: null,
    })
    .answer('get_cast_status', null)
    .answer('get_receiver_window_state', { fullscreen: false, verticalFullscreen: false })
    .answer('get_receiver_remote_control_status', {
      connected: true,
      authenticated: true,
      enabled: false,
      accessibilityEnabled: true,
      imeEnabled: false,
      imeSelected: false,
      textState: null,
      textStateRevision: 0,
      error: null,
      errorOperation: null,
    })
    .answer('set_receiver_remote_control_enabled', null)
    .answer('send_receiver_touch_event', null)
    .answer('send_receiver_key', null)
    .answer('set_receiver_muted', null)
    .answer('log_message', null)
    .handle('get_receiver_pointer_state', take);
  return { bridge, next: (fields) => queue.push({ ...kPointer, ...fields }) };
}

describe('remote input', () => {
  it('enables remote control once ready, then swipes, presses back and cancels a held drag', async () => {
    vi.useFakeTimers();
    const { bridge, next } = phoneBackEnd();
    const { unmount } = render(<PhoneReceiver />);
    await advance(100);
    expect(bridge.callsOf('set_receiver_remote_control_enabled')).toEqual([{ enabled: true }]);
    // A new session takes the user's mute choice.
    expect(bridge.callsOf('set_receiver_muted')).toEqual([{ muted: false }]);

    next({ wheelDelta: 120, insidePhone: true, phoneX: 0.4, phoneY: 0.5 });
    // A second notch 100 ms later is part of the same swipe.
    await advance(100);
    next({ wheelDelta: 120, insidePhone: true, phoneX: 0.4, phoneY: 0.5 });
    await advance(200);
    next({ rightPressed: true });
    await advance(100);
    next({ surfacePressed: true, leftDown: true, insidePhone: true, phoneX: 0.2, phoneY: 0.3 });
    await advance(40);
    next({ leftDown: true, insidePhone: true, phoneX: 0.25, phoneY: 0.35 });
    await advance(40);
    unmount();
    const touches = bridge.callsOf('send_receiver_touch_event');
    expect(touches.slice(0, 4)).toEqual([
      { action: 'down', x: 0.4, y: 0.68, seq: 1 },
      { action: 'up', x: 0.4, y: expect.closeTo(0.32, 10) as number, seq: 2 },
      { action: 'down', x: 0.2, y: 0.3, seq: 4 },
      { action: 'move', x: 0.25, y: 0.35, seq: 5 },
    ]);
    // The held drag moves at most every 30 ms until the page goes, which cancels it there.
    const rest = touches.slice(4);
    expect(rest.slice(0, -1).every((t) => t.action === 'move')).toBe(true);
    expect(rest[rest.length - 1]).toMatchObject({ action: 'cancel', x: 0.25, y: 0.35 });
    expect(bridge.callsOf('send_receiver_key')).toEqual([{ key: 'back', seq: 3 }]);
  });
});

describe('window moves and resizes', () => {
  it('place the surface, reshape once per frame and log each new frame geometry', async () => {
    vi.useFakeTimers();
    const { bridge } = castBackEnd();
    let frame = { width: 896, height: 540, x: 512, y: 30 };
    bridge
      .handle('plugin:window|outer_size', () => ({ width: frame.width, height: frame.height }))
      .handle('plugin:window|outer_position', () => ({ x: frame.x, y: frame.y }));
    render(<PhoneReceiver />);
    await advance(500);
    const placed = bridge.callsOf('update_cast_video_surface').length;
    const shaped = bridge.callsOf('apply_receiver_window_shape').length;
    const geometry = () =>
      bridge
        .callsOf('log_message')
        .map((call) => call.msg as string)
        .filter((msg) => msg.includes('窗口几何'));

    await act(async () => {
      bridge.emit('velmora://move', { x: 512, y: 30 });
      await vi.advanceTimersByTimeAsync(100);
      bridge.emit('velmora://move', { x: 512, y: 30 });
      await vi.advanceTimersByTimeAsync(100);
    });
    expect(bridge.callsOf('update_cast_video_surface').length).toBeGreaterThan(placed);
    expect(geometry()).toEqual([
      '[Pontiro Control] 窗口几何 moved 896x540@512,30 沉浸=false/false',
    ]);

    frame = { width: 900, height: 560, x: 500, y: 20 };
    await act(async () => {
      bridge.emit('velmora://resize', { width: 900, height: 560 });
      bridge.emit('velmora://resize', { width: 900, height: 560 });
      bridge.emit('velmora://resize', { width: 900, height: 560 });
      await vi.advanceTimersByTimeAsync(100);
    });
    expect(bridge.callsOf('apply_receiver_window_shape').length).toBe(shaped + 1);
    expect(geometry()).toEqual([
      '[Pontiro Control] 窗口几何 moved 896x540@512,30 沉浸=false/false',
      '[Pontiro Control] 窗口几何 resized 900x560@500,20 沉浸=false/false',
    ]);

    const beforeScale = bridge.callsOf('update_cast_video_surface').length;
    await act(async () => {
      bridge.emit('velmora://scale-change', {
        scaleFactor: 2,
        size: { width: 1800, height: 1120 },
      });
      await vi.advanceTimersByTimeAsync(100);
    });
    expect(bridge.callsOf('update_cast_video_surface').length).toBe(beforeScale + 1);
  });
});
