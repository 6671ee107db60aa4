import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import {
  BridgeError,
  type FailureReport,
  invoke,
  listen,
  setFailureReporter,
  setTransportForTests,
} from '@/lib/bridge';
import {
  createWebSocketTransport,
  ipcUrlForPage,
  kConnectionLostText,
  type SocketLike,
} from '@/lib/transports/websocket-transport';

class FakeSocket implements SocketLike {
  readonly sent: unknown[] = [];
  closed = false;
  onopen: (() => void) | null = null;
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onclose: (() => void) | null = null;
  onerror: (() => void) | null = null;

  constructor(readonly url: string) {}

  send(data: string): void {
    this.sent.push(JSON.parse(data));
  }

  close(): void {
    this.closed = true;
  }

  open(): void {
    this.onopen?.();
  }

  receive(message: unknown): void {
    this.onmessage?.({ data: typeof message === 'string' ? message : JSON.stringify(message) });
  }

  drop(): void {
    this.onclose?.();
  }
}

let sockets: FakeSocket[];
let reports: FailureReport[];
let restoreReporter: () => void;

function lastSocket(): FakeSocket {
  const socket = sockets.at(-1);
  if (socket === undefined) {
    throw new Error('no socket was opened');
  }
  return socket;
}

function protocolErrors(): string[] {
  return reports.flatMap((report) => (report.kind === 'protocol' ? [report.message] : []));
}

beforeEach(() => {
  sockets = [];
  reports = [];
  restoreReporter = setFailureReporter((report) => reports.push(report));
  setTransportForTests(
    createWebSocketTransport({
      url: 'ws://127.0.0.1:4321/ipc',
      createSocket: (url) => {
        const socket = new FakeSocket(url);
        sockets.push(socket);
        return socket;
      },
      onProtocolError: (text) => reports.push({ kind: 'protocol', message: text }),
    }),
  );
});

afterEach(() => {
  restoreReporter();
});

describe('the WebSocket transport', () => {
  it('derives ws://<page host>/ipc from the page address', () => {
    expect(ipcUrlForPage({ protocol: 'http:', host: '127.0.0.1:4321' })).toBe(
      'ws://127.0.0.1:4321/ipc',
    );
    expect(ipcUrlForPage({ protocol: 'https:', host: 'example.test' })).toBe(
      'wss://example.test/ipc',
    );
  });

  it('connects on first use and sends calls in the wire form once the socket is open', async () => {
    expect(sockets).toHaveLength(0);
    const first = invoke('get_app_version');
    const second = invoke('open_file_externally', { path: '/tmp/a b.txt' });
    const socket = lastSocket();
    expect(sockets).toHaveLength(1);
    expect(socket.url).toBe('ws://127.0.0.1:4321/ipc');
    expect(socket.sent).toEqual([]);

    socket.open();
    expect(socket.sent).toEqual([
      { id: 1, cmd: 'get_app_version', args: {} },
      { id: 2, cmd: 'open_file_externally', args: { path: '/tmp/a b.txt' } },
    ]);

    const third = invoke('log_message', { msg: 'hi', level: 'info' });
    expect(socket.sent.at(-1)).toEqual({
      id: 3,
      cmd: 'log_message',
      args: { msg: 'hi', level: 'info' },
    });

    socket.receive({ id: 1, ok: true, result: '1.5.663' });
    socket.receive({ id: 2, ok: true, result: null });
    socket.receive({ id: 3, ok: true });
    await expect(first).resolves.toBe('1.5.663');
    await expect(second).resolves.toBeNull();
    await expect(third).resolves.toBeNull();
  });

  it('settles each call by its id, whatever the order of the answers', async () => {
    const calls = [invoke('a'), invoke('b'), invoke('c')];
    const socket = lastSocket();
    socket.open();

    socket.receive({ id: 3, ok: true, result: { name: 'c' } });
    socket.receive({ id: 1, ok: true, result: [1, 2] });
    socket.receive({ id: 2, ok: false, error: 'b failed' });

    const [a, b, c] = await Promise.allSettled(calls);
    expect(a).toEqual({ status: 'fulfilled', value: [1, 2] });
    expect(b?.status).toBe('rejected');
    expect(c).toEqual({ status: 'fulfilled', value: { name: 'c' } });
  });

  it.each([
    'Command nosuch not found',
    '缺少参数 path：open_file_externally',
    '  leading and trailing spaces, a line\nbreak and "quotes"  ',
    '',
  ])('rejects with the back end error text unchanged: %j', async (text) => {
    const call = invoke('some_command', { x: 1 });
    const socket = lastSocket();
    socket.open();
    socket.receive({ id: 1, ok: false, error: text });

    const error: unknown = await call.catch((reason: unknown) => reason);
    expect(error).toBeInstanceOf(BridgeError);
    expect((error as BridgeError).message).toBe(text);
    expect((error as BridgeError).cmd).toBe('some_command');
    expect(String(error)).toBe(text);
    expect(reports).toEqual([{ kind: 'command', cmd: 'some_command', message: text }]);
  });

  it('shows an error that is not text as its JSON form', async () => {
    const call = invoke('odd');
    const socket = lastSocket();
    socket.open();
    socket.receive({ id: 1, ok: false, error: { code: 7 } });
    await expect(call).rejects.toThrow('{"code":7}');
  });

  it('delivers events to the listeners of that name only, until they unlisten', () => {
    const ticks: unknown[] = [];
    const others: unknown[] = [];
    const unlistenTick = listen('frame-tick', (payload) => ticks.push(payload));
    listen('navigate-to', (payload) => others.push(payload));
    const socket = lastSocket();
    socket.open();

    socket.receive({ event: 'frame-tick', payload: { n: 1 } });
    socket.receive({ event: 'navigate-to', payload: 'media-library' });
    socket.receive({ event: 'frame-tick', payload: { n: 2 } });
    socket.receive({ event: 'tray-mirror-click' });
    unlistenTick();
    socket.receive({ event: 'frame-tick', payload: { n: 3 } });

    expect(ticks).toEqual([{ n: 1 }, { n: 2 }]);
    expect(others).toEqual(['media-library']);
    expect(sockets).toHaveLength(1);
  });

  it('keeps delivering to the other listeners when one throws, and reports it', () => {
    const seen: unknown[] = [];
    listen('menu-event', () => {
      throw new Error('boom');
    });
    listen('menu-event', (payload) => seen.push(payload));
    const socket = lastSocket();
    socket.open();

    socket.receive({ event: 'menu-event', payload: 'toggle_mock_data' });

    expect(seen).toEqual(['toggle_mock_data']);
    expect(reports).toEqual([{ kind: 'listener', event: 'menu-event', message: 'boom' }]);
  });

  it('rejects pending calls when the connection is lost, and reconnects for the next call', async () => {
    const sentBeforeLoss = invoke('sent');
    const socket = lastSocket();
    socket.open();
    socket.drop();
    await expect(sentBeforeLoss).rejects.toThrow(kConnectionLostText);

    const next = invoke('again');
    expect(sockets).toHaveLength(2);
    const second = lastSocket();
    second.open();
    expect(second.sent).toEqual([{ id: 2, cmd: 'again', args: {} }]);
    second.receive({ id: 2, ok: true, result: 'ok' });
    await expect(next).resolves.toBe('ok');
  });

  it('rejects calls still queued when the socket fails before opening', async () => {
    const queued = invoke('queued');
    lastSocket().onerror?.();
    await expect(queued).rejects.toThrow(kConnectionLostText);
  });

  it('reports messages that are neither an event nor an answer to a pending call', async () => {
    const call = invoke('real');
    const socket = lastSocket();
    socket.open();
    socket.receive('not json');
    socket.receive({ id: 99, ok: true, result: 1 });
    socket.receive({ hello: 'world' });
    socket.receive({ id: 1, ok: true, result: 'done' });

    await expect(call).resolves.toBe('done');
    expect(protocolErrors()).toEqual([
      'not json',
      '{"id":99,"ok":true,"result":1}',
      '{"hello":"world"}',
    ]);
  });
});
