// The harness wire form (ARCHITECTURE.md, "The test harness and its wire form"):
//   call   {"id":N,"cmd":"name","args":{...}}
//   answer {"id":N,"ok":true,"result":...} | {"id":N,"ok":false,"error":"text"}
//   event  {"event":"name","payload":...}

import type { CommandArgs } from '@/lib/transports/transport';

export type CallMessage = { id: number; cmd: string; args: CommandArgs };

export type InboundMessage =
  | { type: 'answer'; id: number; ok: true; result: unknown }
  | { type: 'answer'; id: number; ok: false; error: string }
  | { type: 'event'; event: string; payload: unknown };

export function encodeCall(call: CallMessage): string {
  return JSON.stringify({ id: call.id, cmd: call.cmd, args: call.args });
}

// The error travels as text; anything else (a malformed answer) is shown as its JSON form.
export function errorText(error: unknown): string {
  if (typeof error === 'string') {
    return error;
  }
  return JSON.stringify(error) ?? String(error);
}

// Returns null for text that is not one of the two inbound forms.
export function decodeInbound(text: string): InboundMessage | null {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof value !== 'object' || value === null) {
    return null;
  }
  const message = value as Record<string, unknown>;
  if (typeof message.event === 'string') {
    return { type: 'event', event: message.event, payload: message.payload ?? null };
  }
  if (typeof message.id === 'number' && typeof message.ok === 'boolean') {
    return message.ok
      ? { type: 'answer', id: message.id, ok: true, result: message.result ?? null }
      : { type: 'answer', id: message.id, ok: false, error: errorText(message.error) };
  }
  return null;
}
