// A fake back end for Vitest: installed in place of the real transport, it answers commands
// from handlers the test registers, records every call and emits events on demand.

import { setTransportForTests } from '@/lib/bridge';
import type { CommandArgs, EventHandler, Transport, Unlisten } from '@/lib/transports/transport';

// Returns the result (or a promise of it); throwing a string or an Error fails the call with
// that text, as the back end would.
export type FakeHandler = (args: CommandArgs) => unknown;

export type RecordedCall = { cmd: string; args: CommandArgs };

export class FakeBridge implements Transport {
  readonly kind = 'fake' as const;
  readonly calls: RecordedCall[] = [];
  private readonly handlers = new Map<string, FakeHandler>();
  private readonly listeners = new Map<string, Set<EventHandler>>();

  // Answers cmd with handler(args) from now on.
  handle(cmd: string, handler: FakeHandler): this {
    this.handlers.set(cmd, handler);
    return this;
  }

  // Answers cmd with this result from now on.
  answer(cmd: string, result: unknown): this {
    return this.handle(cmd, () => result);
  }

  // Fails cmd with this error text from now on.
  fail(cmd: string, text: string): this {
    return this.handle(cmd, () => {
      throw text;
    });
  }

  callsOf(cmd: string): CommandArgs[] {
    return this.calls.filter((call) => call.cmd === cmd).map((call) => call.args);
  }

  // Delivers an event to every current listener of that name.
  emit(event: string, payload: unknown = null): void {
    for (const handler of [...(this.listeners.get(event) ?? [])]) {
      handler(payload);
    }
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  invoke(cmd: string, args: CommandArgs): Promise<unknown> {
    this.calls.push({ cmd, args });
    const handler = this.handlers.get(cmd);
    if (handler === undefined) {
      // The dispatcher's text for a name that matches no command.
      return Promise.reject(`Command ${cmd} not found`);
    }
    return Promise.resolve().then(() => {
      try {
        return handler(args);
      } catch (error) {
        throw error instanceof Error ? error.message : error;
      }
    });
  }

  listen(event: string, handler: EventHandler): Unlisten {
    let handlers = this.listeners.get(event);
    if (handlers === undefined) {
      handlers = new Set();
      this.listeners.set(event, handlers);
    }
    const entry: EventHandler = (payload) => handler(payload);
    handlers.add(entry);
    return () => {
      handlers.delete(entry);
    };
  }
}

// Installs a fresh fake as the bridge's transport and returns it.
export function installFakeBridge(): FakeBridge {
  const fake = new FakeBridge();
  setTransportForTests(fake);
  return fake;
}
