// The browser transport: one WebSocket to the test harness at ws://<page host>/ipc, speaking the
// harness wire form. Numbers the calls, settles them by id and fans events out by name.

import type { CommandArgs, EventHandler, Transport, Unlisten } from '@/lib/transports/transport';
import { decodeInbound, encodeCall } from '@/lib/transports/wire';

// The socket as this transport sees it; the default wraps a DOM WebSocket, tests pass a fake.
export interface SocketLike {
  send(data: string): void;
  close(): void;
  onopen: (() => void) | null;
  onmessage: ((event: { data: unknown }) => void) | null;
  onclose: (() => void) | null;
  onerror: (() => void) | null;
}

export type SocketFactory = (url: string) => SocketLike;

export type WebSocketTransportOptions = {
  url: string;
  createSocket?: SocketFactory;
  // Inbound text that is neither an answer to a pending call nor an event.
  onProtocolError?: (text: string) => void;
};

// The rejection text of calls that were pending or queued when the socket closed; callers show
// it as it is, so it is in the page's language.
export const kConnectionLostText = '与后端的 IPC 连接已断开';

export function ipcUrlForPage(location: { protocol: string; host: string }): string {
  const scheme = location.protocol === 'https:' ? 'wss' : 'ws';
  return `${scheme}://${location.host}/ipc`;
}

type Pending = { resolve: (result: unknown) => void; reject: (text: string) => void };

function openDomSocket(url: string): SocketLike {
  const socket = new WebSocket(url);
  const adapter: SocketLike = {
    send: (data) => socket.send(data),
    close: () => socket.close(),
    onopen: null,
    onmessage: null,
    onclose: null,
    onerror: null,
  };
  socket.onopen = () => adapter.onopen?.();
  socket.onmessage = (event) => adapter.onmessage?.({ data: event.data });
  socket.onclose = () => adapter.onclose?.();
  socket.onerror = () => adapter.onerror?.();
  return adapter;
}

// Connects at the first call or listener; after the socket closes, the next one reconnects.
export function createWebSocketTransport(options: WebSocketTransportOptions): Transport {
  const createSocket = options.createSocket ?? openDomSocket;
  const pending = new Map<number, Pending>();
  const listeners = new Map<string, Set<EventHandler>>();
  let socket: SocketLike | null = null;
  let open = false;
  let queue: string[] = [];
  let nextId = 1;

  function deliver(text: string): void {
    const message = decodeInbound(text);
    if (message === null) {
      options.onProtocolError?.(text);
      return;
    }
    if (message.type === 'event') {
      // A snapshot, so a handler that unlistens (or listens) does not disturb this delivery.
      for (const handler of [...(listeners.get(message.event) ?? [])]) {
        handler(message.payload);
      }
      return;
    }
    const call = pending.get(message.id);
    if (call === undefined) {
      options.onProtocolError?.(text);
      return;
    }
    pending.delete(message.id);
    if (message.ok) {
      call.resolve(message.result);
    } else {
      call.reject(message.error);
    }
  }

  function connectionLost(current: SocketLike): void {
    if (socket !== current) {
      return;
    }
    socket = null;
    open = false;
    queue = [];
    const lost = [...pending.values()];
    pending.clear();
    for (const call of lost) {
      call.reject(kConnectionLostText);
    }
  }

  function connect(): void {
    if (socket !== null) {
      return;
    }
    const current = createSocket(options.url);
    socket = current;
    current.onopen = () => {
      if (socket !== current) {
        return;
      }
      open = true;
      const waiting = queue;
      queue = [];
      for (const text of waiting) {
        current.send(text);
      }
    };
    current.onmessage = (event) => {
      if (socket === current && typeof event.data === 'string') {
        deliver(event.data);
      }
    };
    // Browsers fire "error" and then "close"; either one ends the connection.
    current.onerror = () => connectionLost(current);
    current.onclose = () => connectionLost(current);
  }

  return {
    kind: 'websocket',
    invoke(cmd: string, args: CommandArgs): Promise<unknown> {
      connect();
      const id = nextId++;
      const text = encodeCall({ id, cmd, args });
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject });
        if (open && socket !== null) {
          socket.send(text);
        } else {
          queue.push(text);
        }
      });
    },
    listen(event: string, handler: EventHandler): Unlisten {
      connect();
      let handlers = listeners.get(event);
      if (handlers === undefined) {
        handlers = new Set();
        listeners.set(event, handlers);
      }
      // Each registration is its own entry, so the same function may listen twice.
      const entry: EventHandler = (payload) => handler(payload);
      handlers.add(entry);
      return () => {
        handlers.delete(entry);
        if (handlers.size === 0 && listeners.get(event) === handlers) {
          listeners.delete(event);
        }
      };
    },
  };
}
