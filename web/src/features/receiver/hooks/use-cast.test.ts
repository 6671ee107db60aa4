// The cast status source over a fake back end: the first status and its log, events replacing
// it, and metadata polled by revision only while a cast plays.
import { act, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { useCast } from '@/features/receiver/hooks/use-cast';
import { installFakeBridge } from '@/testing/fake-bridge';

const status = (active: boolean) => ({
  supported: true,
  enabled: true,
  phase: 'running',
  deviceName: 'd',
  bindIp: '192.0.2.20',
  protocols: ['dlna'],
  error: null,
  playback: { active, token: 't', kind: 'audio', protocol: 'dlna' },
});

afterEach(() => vi.useRealTimers());

describe('useCast', () => {
  it('logs a failed first read as null and a warning', async () => {
    vi.useFakeTimers();
    const bridge = installFakeBridge()
      .fail('get_cast_status', 'cast 接收端未运行')
      .answer('log_message', null);
    const { result } = renderHook(() => useCast());
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(result.current.status).toBeNull();
    expect(bridge.callsOf('log_message')).toEqual([
      { msg: '[Cast] useCast get_cast_status 失败: cast 接收端未运行', level: 'warn' },
      { msg: '[Cast] useCast 初始状态: null', level: 'info' },
    ]);
  });

  it('asks for metadata after the last revision while a cast plays, and forgets it after', async () => {
    vi.useFakeTimers();
    let revision = 0;
    const bridge = installFakeBridge()
      .answer('get_cast_status', status(true))
      .answer('log_message', null)
      .handle('get_cast_metadata', ({ afterRevision }) =>
        (afterRevision as number) < revision ? { revision, title: `r${revision}` } : null,
      );
    const { result } = renderHook(() => useCast());
    await act(() => vi.advanceTimersByTimeAsync(10));
    revision = 4;
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(result.current.metadata).toMatchObject({ revision: 4, title: 'r4' });
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(result.current.metadata).toMatchObject({ revision: 4 });
    act(() => bridge.emit('cast-receiver-status', status(false)));
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(result.current.metadata).toBeNull();
    // Nothing while no cast plays (the first poll comes before the first status).
    expect(bridge.callsOf('get_cast_metadata')).toEqual([
      { afterRevision: 0 },
      { afterRevision: 4 },
    ]);
  });
});
