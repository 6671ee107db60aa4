// Re-scans of the file-transfer screen when the network changes: the adapters' signature and a
// debounced scan that a newer change replaces and a running scan skips.

import { sortAdapters } from '@/features/files/utils/media-library';
import type { NetworkAdapterInfo } from '@/lib/network-identity';

const octets = (ip: string): number[] | null => {
  const parts = ip.split('.');
  if (parts.length !== 4 || !parts.every((part) => /^\d{1,3}$/.test(part) && Number(part) < 256)) {
    return null;
  }
  return parts.map(Number);
};

// Not 0.0.0.0, loopback, link-local or the benchmark range VPN and fake-IP adapters take.
const usable = ([a, b]: number[]) =>
  !(a === 0 || a === 127 || (a === 169 && b === 254) || (a === 198 && b === 18));

const isPrivate = ([a, b]: number[]) =>
  a === 10 || (a === 172 && b! >= 16 && b! <= 31) || (a === 192 && b === 168);

// This computer's LAN address as the adapters tell it, for when neither the inbox's start nor
// the default route gives one (a network without a gateway): the first connected adapter with a
// usable IPv4 address, Ethernet before Wi-Fi before the rest, a private address first; "" when
// there is none.
export function adapterAddress(adapters: NetworkAdapterInfo[] | null): string {
  const candidates = sortAdapters(adapters ?? [])
    .filter((adapter) => adapter.status === 'connected')
    .map((adapter) => ({ ip: adapter.ip, parts: octets(adapter.ip) }))
    .filter((item): item is { ip: string; parts: number[] } => item.parts !== null)
    .filter((item) => usable(item.parts));
  return (candidates.find((item) => isPrivate(item.parts)) ?? candidates[0])?.ip ?? '';
}

// Connected adapters with an address, as "id:ip:status", sorted and joined; null when none.
export function networkSignature(adapters: NetworkAdapterInfo[] | null): string | null {
  if (adapters === null) {
    return null;
  }
  const parts = adapters
    .filter((adapter) => adapter.status === 'connected' && adapter.ip !== '')
    .map((adapter) => `${adapter.id}:${adapter.ip}:${adapter.status}`)
    .sort();
  return parts.length === 0 ? null : parts.join('|');
}

export type RescanTimers = {
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
};

export type RescanHooks = {
  scan(): Promise<void>;
  isScanning(): boolean;
  log(level: 'info' | 'warn', text: string, details?: unknown): void;
};

export class NetworkRescan {
  private signature: string | null = null;
  private pending: unknown = null;

  constructor(
    private readonly hooks: RescanHooks,
    private readonly debounceMs: number,
    private readonly timers: RescanTimers,
  ) {}

  // A new signature; true when it changed after the first one.
  observe(signature: string | null, source: 'poll' | 'connection' | 'initial'): boolean {
    if (signature === null) {
      return false;
    }
    const previous = this.signature;
    this.signature = signature;
    if (previous === null || previous === signature) {
      return false;
    }
    this.hooks.log('info', 'network signature changed', { previous, next: signature, source });
    if (source !== 'initial') {
      this.schedule(source);
    }
    return true;
  }

  schedule(reason: string): void {
    if (this.pending !== null) {
      this.timers.clearTimeout(this.pending);
    }
    this.pending = this.timers.setTimeout(() => {
      this.pending = null;
      if (this.hooks.isScanning()) {
        this.hooks.log('info', 'auto scan skipped because scanning is already in progress');
        return;
      }
      this.hooks.log('info', 'auto scan triggered by network change', { reason });
      void this.hooks.scan();
    }, this.debounceMs);
  }

  stop(): void {
    if (this.pending !== null) {
      this.timers.clearTimeout(this.pending);
      this.pending = null;
    }
  }
}
