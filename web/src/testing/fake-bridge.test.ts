import { describe, expect, it } from 'vitest';

import { BridgeError, invoke, listen, setFailureReporter } from '@/lib/bridge';
import { installFakeBridge } from '@/testing/fake-bridge';

describe('the fake bridge', () => {
  it('answers registered commands, records calls and refuses unknown ones', async () => {
    const fake = installFakeBridge()
      .answer('get_app_version', '1.5.663')
      .handle('echo', (args) => args)
      .fail('broken', '服务未运行');
    const undo = setFailureReporter(() => {});

    await expect(invoke('get_app_version')).resolves.toBe('1.5.663');
    await expect(invoke('echo', { a: 1 })).resolves.toEqual({ a: 1 });
    await expect(invoke('broken')).rejects.toEqual(new BridgeError('broken', '服务未运行'));
    await expect(invoke('nosuch')).rejects.toThrow('Command nosuch not found');
    undo();

    expect(fake.calls.map((call) => call.cmd)).toEqual([
      'get_app_version',
      'echo',
      'broken',
      'nosuch',
    ]);
    expect(fake.callsOf('echo')).toEqual([{ a: 1 }]);
  });

  it('emits events to the listeners of that name', () => {
    const fake = installFakeBridge();
    const seen: unknown[] = [];
    const unlisten = listen('navigate-to', (payload) => seen.push(payload));
    expect(fake.listenerCount('navigate-to')).toBe(1);

    fake.emit('navigate-to', 'media-library');
    fake.emit('menu-event', 'ignored');
    unlisten();
    fake.emit('navigate-to', 'late');

    expect(seen).toEqual(['media-library']);
    expect(fake.listenerCount('navigate-to')).toBe(0);
  });
});
