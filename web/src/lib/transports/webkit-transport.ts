// The application transport: the object the WebKitGTK shell injects into every page at document
// start (protocol described at the top of src/platform/shell/shell.h). It numbers and posts the
// calls to the "velmora" script message handler; native code settles them and delivers events.

import type { CommandArgs, EventHandler, Transport, Unlisten } from '@/lib/transports/transport';

// window.__VELMORA_IPC__ as the shell defines it; resolve() and event() are for native code.
export interface InjectedIpc {
  transport: 'webkit';
  windowLabel: string;
  invoke(cmd: string, args: CommandArgs): Promise<unknown>;
  listen(name: string, handler: (payload: unknown) => void): () => void;
}

declare global {
  interface Window {
    __VELMORA_IPC__?: InjectedIpc;
  }
}

// The injected object, or null outside the application (browser, harness, unit tests).
export function findInjectedIpc(target: Window): InjectedIpc | null {
  const ipc = target.__VELMORA_IPC__;
  if (
    typeof ipc === 'object' &&
    ipc !== null &&
    typeof ipc.invoke === 'function' &&
    typeof ipc.listen === 'function'
  ) {
    return ipc;
  }
  return null;
}

export function createWebKitTransport(ipc: InjectedIpc): Transport {
  return {
    kind: 'webkit',
    invoke(cmd: string, args: CommandArgs): Promise<unknown> {
      return ipc.invoke(cmd, args);
    },
    listen(event: string, handler: EventHandler): Unlisten {
      return ipc.listen(event, handler);
    },
  };
}
