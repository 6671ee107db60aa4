// What the bridge needs from a way of reaching the back end. bridge.ts picks one at start-up;
// screens never see it.

export type CommandArgs = Record<string, unknown>;
export type EventHandler = (payload: unknown) => void;
export type Unlisten = () => void;

export type TransportKind = 'webkit' | 'websocket' | 'fake';

export interface Transport {
  readonly kind: TransportKind;
  // Settles with the command's result, or rejects with the back end's error text (a string,
  // unchanged) or with a text of the transport's own when the call could not be carried.
  invoke(cmd: string, args: CommandArgs): Promise<unknown>;
  // Delivers every event of this name, in arrival order, until the returned function is called.
  listen(event: string, handler: EventHandler): Unlisten;
}
