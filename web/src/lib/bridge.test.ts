import { afterEach, describe, expect, it, vi } from 'vitest';

import {
  BridgeError,
  exposeBridgeOnWindow,
  invoke,
  listen,
  setFailureReporter,
  setTransportForTests,
  transportKind,
} from '@/lib/bridge';
import type { InjectedIpc } from '@/lib/transports/webkit-transport';

afterEach(() => {
  delete window.__VELMORA_IPC__;
  delete window.__VELMORA_BRIDGE__;
});

function injectWebKitIpc(): InjectedIpc {
  const ipc: InjectedIpc = {
    transport: 'webkit',
    windowLabel: 'main',
    invoke: vi.fn((cmd: string) =>
      cmd === 'ok_command' ? Promise.resolve({ done: true }) : Promise.reject('后端错误文本'),
    ),
    listen: vi.fn(() => () => {}),
  };
  window.__VELMORA_IPC__ = ipc;
  setTransportForTests(null);
  return ipc;
}

describe('transport choice', () => {
  it('uses the object the WebKitGTK shell injects when it is there', async () => {
    const ipc = injectWebKitIpc();
    const undo = setFailureReporter(() => {});

    expect(transportKind()).toBe('webkit');
    await expect(invoke('ok_command', { a: 1 })).resolves.toEqual({ done: true });
    await expect(invoke('bad_command')).rejects.toEqual(
      new BridgeError('bad_command', '后端错误文本'),
    );
    undo();
    expect(ipc.invoke).toHaveBeenCalledWith('ok_command', { a: 1 });

    const handler = vi.fn();
    listen('frame-tick', handler);
    expect(ipc.listen).toHaveBeenCalledWith('frame-tick', expect.any(Function));
  });

  it('uses the WebSocket to the page host without it', () => {
    setTransportForTests(null);
    expect(transportKind()).toBe('websocket');
  });
});

describe('failure reporting', () => {
  it('reports every failed call once, through the reporter in force', async () => {
    injectWebKitIpc();
    const reporter = vi.fn();
    const undo = setFailureReporter(reporter);
    await invoke('bad_command').catch(() => {});
    undo();
    expect(reporter).toHaveBeenCalledExactlyOnceWith({
      kind: 'command',
      cmd: 'bad_command',
      message: '后端错误文本',
    });
  });

  it('falls back to the console when the reporter itself throws', async () => {
    injectWebKitIpc();
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
    const undo = setFailureReporter(() => {
      throw new Error('reporter broke');
    });
    await expect(invoke('bad_command')).rejects.toThrow('后端错误文本');
    undo();
    expect(consoleError).toHaveBeenCalledWith('[bridge] bad_command failed: 后端错误文本');
  });
});

describe('the window handle for browser tests', () => {
  it('exposes invoke, listen and the transport kind', () => {
    exposeBridgeOnWindow(window);
    expect(window.__VELMORA_BRIDGE__?.invoke).toBe(invoke);
    expect(window.__VELMORA_BRIDGE__?.listen).toBe(listen);
    expect(window.__VELMORA_BRIDGE__?.transportKind()).toBe('fake');
  });
});
