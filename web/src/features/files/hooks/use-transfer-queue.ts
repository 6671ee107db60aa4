// A TransferQueue owned by a component: its snapshot re-renders the component, and each run
// uses the hooks of the latest render.

import { useEffect, useState, useSyncExternalStore } from 'react';

import {
  TransferQueue,
  type QueueHooks,
  type QueueSnapshot,
} from '@/features/files/utils/transfer-queue';

type Hooks<Item> = Omit<QueueHooks<Item>, 'onChange'>;

class OwnedQueue<Item> {
  hooks: Hooks<Item>;
  readonly listeners = new Set<() => void>();
  readonly queue: TransferQueue<Item>;

  constructor(hooks: Hooks<Item>) {
    this.hooks = hooks;
    this.queue = new TransferQueue<Item>({
      words: hooks.words,
      nameOf: (item) => this.hooks.nameOf(item),
      run: (item) => this.hooks.run(item),
      cancelCurrent: () => this.hooks.cancelCurrent(),
      markCancelled: (reason) => this.hooks.markCancelled(reason),
      notify: (kind, text) => this.hooks.notify(kind, text),
      logFailure: (item, message) => this.hooks.logFailure(item, message),
      onChange: () => {
        for (const listener of this.listeners) {
          listener();
        }
      },
    });
  }

  setHooks(hooks: Hooks<Item>): void {
    this.hooks = hooks;
  }

  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  snapshot = () => this.queue.snapshot();
}

export function useTransferQueue<Item>(
  hooks: Hooks<Item>,
): [TransferQueue<Item>, QueueSnapshot<Item>] {
  const [owned] = useState(() => new OwnedQueue<Item>(hooks));
  useEffect(() => {
    owned.setHooks(hooks);
  });
  const snapshot = useSyncExternalStore(owned.subscribe, owned.snapshot);
  return [owned.queue, snapshot];
}
