// The upload and download queues of the file manager: one item at a time, counters for the
// progress panel, and the cancel that drops what waits.

export type QueueCounters = {
  total: number;
  completed: number;
  failed: number;
  currentIndex: number;
  isProcessing: boolean;
  cancelRequested: boolean;
};

export type QueueSnapshot<Item> = { pending: Item[]; counters: QueueCounters };

// The wording of one direction: "上传" or "下载".
export type QueueWords = { verb: '上传' | '下载' };

export type QueueHooks<Item> = {
  words: QueueWords;
  nameOf: (item: Item) => string;
  // Transfers one item; the answer is the success message.
  run: (item: Item) => Promise<string>;
  // Stops the running transfer (the store's cancel).
  cancelCurrent: () => Promise<void>;
  // Marks the transfer record as ended by a cancel, when the record exists.
  markCancelled: (reason: string) => void;
  notify: (kind: 'success' | 'info' | 'warning' | 'error', text: string) => void;
  logFailure: (item: Item, message: string) => void;
  onChange: () => void;
};

export function emptyCounters(): QueueCounters {
  return {
    total: 0,
    completed: 0,
    failed: 0,
    currentIndex: 0,
    isProcessing: false,
    cancelRequested: false,
  };
}

function messageOf(error: unknown): string {
  if (error instanceof Error) {
    return error.message;
  }
  return error === undefined || error === null ? '' : String(error);
}

export class TransferQueue<Item> {
  private pending: Item[] = [];
  private counters = emptyCounters();
  private snapshotCache: QueueSnapshot<Item> | null = null;

  constructor(private readonly hooks: QueueHooks<Item>) {}

  snapshot(): QueueSnapshot<Item> {
    this.snapshotCache ??= { pending: [...this.pending], counters: { ...this.counters } };
    return this.snapshotCache;
  }

  private changed(): void {
    this.snapshotCache = null;
    this.hooks.onChange();
  }

  get busy(): boolean {
    return this.counters.isProcessing || this.pending.length > 0;
  }

  resetCounters(): void {
    this.counters = emptyCounters();
    this.changed();
  }

  enqueue(items: Item[]): void {
    if (items.length === 0) {
      return;
    }
    if (!this.busy) {
      this.counters = emptyCounters();
    }
    this.pending.push(...items);
    this.counters.total += items.length;
    if (this.counters.isProcessing) {
      this.hooks.notify(
        'info',
        `已加入${this.hooks.words.verb}队列，当前共 ${this.counters.total} 个文件`,
      );
    }
    this.changed();
    if (!this.counters.isProcessing) {
      void this.runAll();
    }
  }

  private async runAll(): Promise<void> {
    const verb = this.hooks.words.verb;
    this.counters.isProcessing = true;
    this.changed();
    try {
      while (this.pending.length > 0 && !this.counters.cancelRequested) {
        const item = this.pending.shift() as Item;
        this.counters.currentIndex = this.counters.completed + this.counters.failed + 1;
        this.changed();
        try {
          const text = await this.hooks.run(item);
          this.counters.completed += 1;
          this.hooks.notify('success', text);
        } catch (error) {
          const message = messageOf(error);
          if (message.includes('取消') || this.counters.cancelRequested) {
            this.hooks.markCancelled(`${verb}已取消`);
            break;
          }
          this.counters.failed += 1;
          this.hooks.logFailure(item, message);
          this.hooks.notify(
            'error',
            `${this.hooks.nameOf(item)} ${verb}失败: ${message === '' ? '未知错误' : message}`,
          );
        }
        this.changed();
      }
    } finally {
      const { completed, failed, total } = this.counters;
      this.counters.isProcessing = false;
      this.counters.currentIndex = completed + failed;
      this.counters.cancelRequested = false;
      this.changed();
      if (total > 1) {
        this.hooks.notify(
          failed > 0 ? 'warning' : 'success',
          failed > 0
            ? `${verb}完成：${completed} 成功，${failed} 失败`
            : `已${verb} ${completed} 个文件`,
        );
      }
    }
  }

  async cancel(reason?: string): Promise<void> {
    const verb = this.hooks.words.verb;
    const running = this.counters.isProcessing;
    const dropped = this.pending.length;
    this.counters.cancelRequested = running;
    this.pending = [];
    const { completed, failed, total } = this.counters;
    this.counters.total = Math.max(completed + failed + (running ? 1 : 0), total - dropped);
    this.changed();
    let message: string;
    if (reason !== undefined) {
      message = reason;
    } else if (running) {
      message = `已取消当前${verb}${dropped > 0 ? `，并移除后续 ${dropped} 个文件` : ''}`;
    } else {
      message = `已清空待${verb}队列，共移除 ${dropped} 个文件`;
    }
    await this.hooks.cancelCurrent().catch(() => undefined);
    this.hooks.markCancelled(reason ?? `${verb}已取消`);
    this.hooks.notify('info', message);
  }
}
