import { waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';

import {
  refreshSourcesIn as refreshSources,
  type SourceState,
} from '@/features/mirror/refresh-sources';
import { videoSource as source } from '@/features/mirror/testing/video-source';
import { createStore } from '@/lib/store';
import { toastStore } from '@/lib/ui/notify';
import { installFakeBridge } from '@/testing/fake-bridge';

// Picture answers held per command and id until the test releases them.
function heldPictures() {
  const held = new Map<string, (value: unknown) => void>();
  const hold = (cmd: string) => (args: Record<string, unknown>) =>
    new Promise((resolve) => held.set(`${cmd}:${String(args.sourceId)}`, resolve));
  const release = async (cmd: string, id: string, value: unknown) => {
    await waitFor(() => expect(held.has(`${cmd}:${id}`)).toBe(true));
    held.get(`${cmd}:${id}`)!(value);
    held.delete(`${cmd}:${id}`);
  };
  return { hold, release, held };
}

describe('refreshSources', () => {
  it('keeps known pictures by id until fresh ones arrive and drops answers for gone ids', async () => {
    const pictures = heldPictures();
    let listing = [source('monitor-0'), source('window-5')];
    const bridge = installFakeBridge()
      .handle('get_video_sources', () => listing)
      .handle('get_thumbnail', pictures.hold('get_thumbnail'))
      .handle('get_source_app_icon', pictures.hold('get_source_app_icon'));
    const store = createStore<SourceState>({ sources: [], selectedSourceId: '' });

    await refreshSources(store);
    expect(store.get().selectedSourceId).toBe('monitor-0');
    await pictures.release('get_thumbnail', 'monitor-0', 'OLD-M0');
    await pictures.release('get_thumbnail', 'window-5', 'OLD-W5');
    await pictures.release('get_source_app_icon', 'window-5', 'ICON-W5');
    await waitFor(() => expect(store.get().sources[1]?.app_icon).toBe('ICON-W5'));

    // Window 5 closes, window 6 opens; monitor 0 keeps its old preview meanwhile.
    listing = [source('monitor-0'), source('window-6')];
    await refreshSources(store);
    expect(store.get().sources).toMatchObject([
      { id: 'monitor-0', thumbnail: 'OLD-M0' },
      { id: 'window-6', thumbnail: null, app_icon: null },
    ]);
    // A window whose icon is known is not asked again; every thumbnail is.
    expect(bridge.callsOf('get_source_app_icon').map((args) => args.sourceId)).toEqual([
      'window-5',
      'window-6',
    ]);
    expect(bridge.callsOf('get_thumbnail')).toHaveLength(4);

    await pictures.release('get_thumbnail', 'monitor-0', 'NEW-M0');
    await pictures.release('get_thumbnail', 'window-6', '');
    await pictures.release('get_source_app_icon', 'window-6', 'ICON-W6');
    await waitFor(() => expect(store.get().sources[0]?.thumbnail).toBe('NEW-M0'));
    await waitFor(() => expect(store.get().sources[1]?.app_icon).toBe('ICON-W6'));
    // An empty answer leaves the placeholder.
    expect(store.get().sources[1]?.thumbnail).toBeNull();
    expect(store.get().sources.map((entry) => entry.id)).toEqual(['monitor-0', 'window-6']);
  });

  it('applies a late answer for a source that has gone to nothing', async () => {
    const pictures = heldPictures();
    let listing = [source('monitor-0'), source('monitor-1')];
    installFakeBridge()
      .handle('get_video_sources', () => listing)
      .handle('get_thumbnail', pictures.hold('get_thumbnail'));
    const store = createStore<SourceState>({ sources: [], selectedSourceId: 'monitor-1' });
    await refreshSources(store);
    listing = [source('monitor-0')];
    await refreshSources(store);
    const before = store.get();
    await pictures.release('get_thumbnail', 'monitor-1', 'LATE');
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(store.get()).toBe(before);
    // A selected source that is no longer listed stays selected.
    expect(store.get().selectedSourceId).toBe('monitor-1');
  });

  it('keeps the old list on a failed load and warns the user', async () => {
    const warn = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    installFakeBridge().fail('get_video_sources', 'no display');
    const old = [source('monitor-0', { thumbnail: 'T' })];
    const store = createStore<SourceState>({ sources: old, selectedSourceId: '' });
    await refreshSources(store);
    expect(store.get().sources).toBe(old);
    expect(store.get().selectedSourceId).toBe('');
    expect(toastStore.get().map((toast) => toast.text)).toContain('无法获取投屏源列表');
    expect(warn).toHaveBeenCalledWith('Failed to load sources:', 'no display');
    warn.mockRestore();
  });

  it('logs a failed picture and leaves the entry alone', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    installFakeBridge()
      .answer('get_video_sources', [source('window-3')])
      .fail('get_thumbnail', 'capture failed')
      .fail('get_source_app_icon', 'Invalid window source id: x');
    const store = createStore<SourceState>({ sources: [], selectedSourceId: '' });
    await refreshSources(store);
    await waitFor(() => expect(warn).toHaveBeenCalledTimes(2));
    expect(warn).toHaveBeenCalledWith('Failed to load thumbnail for', 'window-3', 'capture failed');
    expect(warn).toHaveBeenCalledWith(
      'Failed to load app icon for',
      'window-3',
      'Invalid window source id: x',
    );
    expect(store.get().sources[0]).toMatchObject({ thumbnail: null, app_icon: null });
    warn.mockRestore();
  });
});
