/// <reference types="node" />
// The file manager's default device (`defaultIp`) against a real media library: the harness
// serves it on port 5990 inside the namespace tests/integration/webdav_netns.sh makes (the
// library publishes mDNS, which needs that namespace's avahi). Outside it the test is skipped.
import { type ChildProcess, spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';

import { render, screen, waitFor, within } from '@testing-library/react';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { FileManager } from '@/features/files/components/file-manager';
import { webdavActions } from '@/features/files/stores/webdav-store';
import { Overlays } from '@/lib/ui/overlays';
import { installFakeBridge } from '@/testing/fake-bridge';

const kHarness =
  process.env.VELMORA_HARNESS ??
  resolve(process.cwd(), '../build/tests/harness/velmoracast_ipc_harness');
// Inside the namespace script, once the harness is built.
const inNamespace = process.env.VELMORA_NETNS !== undefined && existsSync(kHarness);

type Peer = {
  call(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  child: ChildProcess;
};

async function startPeer(dataDir: string): Promise<Peer> {
  const child = spawn(kHarness, ['--listen', '127.0.0.1:0', '--stdio', '--data-dir', dataDir], {
    stdio: ['pipe', 'pipe', 'ignore'],
  });
  const waiting = new Map<
    number,
    (answer: { ok: boolean; result?: unknown; error?: string }) => void
  >();
  let ready: () => void = () => undefined;
  const listening = new Promise<void>((resolveReady) => {
    ready = resolveReady;
  });
  createInterface({ input: child.stdout! }).on('line', (line) => {
    if (line.startsWith('LISTENING')) {
      ready();
      return;
    }
    const answer = JSON.parse(line) as {
      id?: number;
      ok: boolean;
      result?: unknown;
      error?: string;
    };
    if (answer.id !== undefined) {
      waiting.get(answer.id)?.(answer);
    }
  });
  await listening;
  let next = 0;
  return {
    child,
    call: (cmd, args = {}) =>
      new Promise((resolveCall, reject) => {
        const id = ++next;
        waiting.set(id, (answer) =>
          answer.ok ? resolveCall(answer.result) : reject(new Error(answer.error)),
        );
        child.stdin!.write(`${JSON.stringify({ id, cmd, args })}\n`);
      }),
  };
}

let peer: Peer | null = null;
let dataDir = '';

describe.skipIf(!inNamespace)('the default device', () => {
  beforeAll(async () => {
    // jsdom lays nothing out: the windowed file table is given a viewport to fill with rows.
    Object.defineProperty(HTMLElement.prototype, 'clientHeight', {
      configurable: true,
      get: () => 600,
    });
    Object.defineProperty(HTMLElement.prototype, 'clientWidth', {
      configurable: true,
      get: () => 1000,
    });
    dataDir = await mkdtemp(join(tmpdir(), 'velmora-default-ip-'));
    const share = join(dataDir, 'share');
    await mkdir(join(share, 'videos'), { recursive: true });
    await mkdir(join(share, 'music'));
    await writeFile(join(share, 'clip.mp4'), 'not really a video');
    peer = await startPeer(join(dataDir, 'peer'));
    await peer.call('start_media_server', { path: share, port: 5990 });
  }, 30_000);

  afterAll(async () => {
    Reflect.deleteProperty(HTMLElement.prototype, 'clientHeight');
    Reflect.deleteProperty(HTMLElement.prototype, 'clientWidth');
    // The harness writes its log until it exits: remove its folder only after that.
    const child = peer?.child;
    if (child && child.exitCode === null && child.signalCode === null) {
      const exited = new Promise((resolveExit) => child.once('exit', resolveExit));
      child.kill('SIGTERM');
      await exited;
    }
    await rm(dataDir, { recursive: true, force: true });
  });

  it('connects the default address on 5990 at the television root and lists it with aliases', async () => {
    const bridge = installFakeBridge();
    bridge.answer('log_message', null);
    bridge.handle('plugin:store|load', () => null);
    bridge.answer('plugin:store|get', { value: null, exists: false });
    webdavActions.reset();
    render(
      <>
        <FileManager defaultIp="127.0.0.1" deviceName="客厅电视" />
        <Overlays />
      </>,
    );
    const table = await screen.findByRole('table', {}, { timeout: 15_000 });
    await waitFor(() =>
      expect(
        within(table)
          .getAllByRole('row')
          .slice(1)
          .map((row) => row.firstChild?.textContent),
      ).toEqual(['视频 (视频)', '音乐', 'clip.mp4']),
    );
    expect(screen.getByText('客厅电视')).toBeInTheDocument();
    expect(screen.getByText('文件服务连接成功')).toBeInTheDocument();
    // No device type: the television root first, and no wake-up.
    expect(bridge.callsOf('send_command')).toEqual([]);
  }, 30_000);
});
