// The one door to the back end: invoke(cmd, args) and listen(event, handler). The transport is
// chosen once, at first use: the shell's injected object inside the application (WebKitGTK), a
// WebSocket to the test harness in a browser. Every failure is reported here, in one place.

import type { CommandArgs, Transport, TransportKind, Unlisten } from '@/lib/transports/transport';
import { createWebKitTransport, findInjectedIpc } from '@/lib/transports/webkit-transport';
import { createWebSocketTransport, ipcUrlForPage } from '@/lib/transports/websocket-transport';
import { errorText } from '@/lib/transports/wire';

export type { CommandArgs, TransportKind, Unlisten } from '@/lib/transports/transport';

// A failed call. `message` is the back end's error text, unchanged; String(error) gives the
// same text (no "Error: " prefix), so screens can show either.
export class BridgeError extends Error {
  readonly cmd: string;

  constructor(cmd: string, message: string) {
    super(message);
    this.name = 'BridgeError';
    this.cmd = cmd;
  }

  override toString(): string {
    return this.message;
  }
}

export type FailureReport =
  | { kind: 'command'; cmd: string; message: string }
  | { kind: 'listener'; event: string; message: string }
  | { kind: 'protocol'; message: string };

export type FailureReporter = (report: FailureReport) => void;

// The console only: reporting through a command (log_message) could fail and report again.
const consoleReporter: FailureReporter = (report) => {
  switch (report.kind) {
    case 'command':
      console.error(`[bridge] ${report.cmd} failed: ${report.message}`);
      break;
    case 'listener':
      console.error(`[bridge] listener of ${report.event} threw: ${report.message}`);
      break;
    case 'protocol':
      console.error(`[bridge] unexpected message: ${report.message}`);
      break;
  }
};

let transport: Transport | null = null;
let reporter: FailureReporter = consoleReporter;

function report(failure: FailureReport): void {
  try {
    reporter(failure);
  } catch {
    consoleReporter(failure);
  }
}

function selectTransport(): Transport {
  const injected = findInjectedIpc(window);
  if (injected !== null) {
    return createWebKitTransport(injected);
  }
  return createWebSocketTransport({
    url: ipcUrlForPage(window.location),
    onProtocolError: (text) => report({ kind: 'protocol', message: text }),
  });
}

function activeTransport(): Transport {
  transport ??= selectTransport();
  return transport;
}

function failureText(error: unknown): string {
  if (error instanceof Error) {
    return error.message;
  }
  return errorText(error);
}

// Settles with the command's result; rejects with a BridgeError carrying the back end's text.
// The result type is the caller's claim: the typed wrappers in features/<f>/api/ make it.
export async function invoke<T = unknown>(cmd: string, args: CommandArgs = {}): Promise<T> {
  try {
    return (await activeTransport().invoke(cmd, args)) as T;
  } catch (error) {
    const failure = new BridgeError(cmd, failureText(error));
    report({ kind: 'command', cmd, message: failure.message });
    throw failure;
  }
}

// Calls handler with each payload of the named event until the returned function is called. A
// handler that throws is reported and does not stop delivery to the others.
export function listen<T = unknown>(event: string, handler: (payload: T) => void): Unlisten {
  return activeTransport().listen(event, (payload) => {
    try {
      handler(payload as T);
    } catch (error) {
      report({ kind: 'listener', event, message: failureText(error) });
    }
  });
}

export function transportKind(): TransportKind {
  return activeTransport().kind;
}

// Routes failure reports elsewhere as well (the debug log store, later); returns the undo.
export function setFailureReporter(next: FailureReporter): () => void {
  const previous = reporter;
  reporter = next;
  return () => {
    reporter = previous;
  };
}

// Tests only (src/testing/): swaps the transport; null means "choose again at next use".
export function setTransportForTests(next: Transport | null): void {
  transport = next;
}

export type BridgeHandle = {
  invoke: typeof invoke;
  listen: typeof listen;
  transportKind: typeof transportKind;
};

declare global {
  interface Window {
    __VELMORA_BRIDGE__?: BridgeHandle;
  }
}

// Lets browser tests (tests/e2e/) call through this very module from page.evaluate.
export function exposeBridgeOnWindow(target: Window): void {
  target.__VELMORA_BRIDGE__ = { invoke, listen, transportKind };
}
