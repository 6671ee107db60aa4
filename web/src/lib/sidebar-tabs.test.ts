import { beforeEach, describe, expect, it } from 'vitest';

import {
  initSidebarTabs,
  moveTabToVisibleIndex,
  normaliseHidden,
  normaliseOrder,
  reorderVisible,
  resetSidebarTabsForTests,
  setTabVisible,
  sidebarTabs,
  visibleTabs,
} from '@/lib/sidebar-tabs';
import { installFakeBridge, type FakeBridge } from '@/testing/fake-bridge';

let bridge: FakeBridge;
let saved: unknown;

beforeEach(() => {
  resetSidebarTabsForTests();
  saved = undefined;
  bridge = installFakeBridge()
    .answer('plugin:store|load', null)
    .handle('plugin:store|get', () => ({ value: saved ?? null, exists: saved !== undefined }))
    .answer('plugin:store|set', null)
    .answer('plugin:store|save', null);
});

describe('normalising the saved configuration', () => {
  it('repairs the order and keeps mirror first', () => {
    expect(normaliseOrder(['media', 'mirror', 'bogus', 'media'])).toEqual([
      'mirror',
      'media',
      'transfer',
      'transcode',
      'tvconsole',
    ]);
    expect(normaliseOrder(null)).toEqual(['mirror', 'transfer', 'media', 'transcode', 'tvconsole']);
  });

  it('drops mirror, unknown ids and duplicates from the hidden list', () => {
    expect(normaliseHidden(['mirror', 'x', 'media', 'media'])).toEqual(['media']);
  });

  it('loads once for every caller, defaults on failure', async () => {
    saved = { order: ['tvconsole'], hidden: ['mirror', 'transfer'] };
    await Promise.all([initSidebarTabs(), initSidebarTabs()]);
    expect(bridge.callsOf('plugin:store|get')).toHaveLength(1);
    expect(sidebarTabs.get()).toEqual({
      order: ['mirror', 'tvconsole', 'transfer', 'media', 'transcode'],
      hidden: ['transfer'],
      loaded: true,
    });
  });
});

describe('moving tabs', () => {
  const state = (hidden: string[] = []) =>
    ({
      order: ['mirror', 'transfer', 'media', 'transcode', 'tvconsole'],
      hidden,
      loaded: true,
    }) as Parameters<typeof reorderVisible>[0];

  it.each([
    [
      'a drop above mirror puts the tab second',
      'tvconsole',
      0,
      [],
      ['mirror', 'tvconsole', 'transfer', 'media', 'transcode'],
    ],
    [
      'a drop below all goes last',
      'transfer',
      5,
      [],
      ['mirror', 'media', 'transcode', 'tvconsole', 'transfer'],
    ],
    [
      'a hidden tab keeps its slot',
      'tvconsole',
      1,
      ['transfer'],
      ['mirror', 'transfer', 'tvconsole', 'media', 'transcode'],
    ],
  ])('%s', (_name, id, index, hidden, order) => {
    expect(
      reorderVisible(state(hidden as string[] as never), id as never, index as number),
    ).toEqual(order);
  });

  it('refuses mirror and hidden tabs', () => {
    expect(reorderVisible(state(), 'mirror', 3)).toBeNull();
    expect(reorderVisible(state(['media']), 'media', 1)).toBeNull();
  });

  it('persists a move', async () => {
    await initSidebarTabs();
    moveTabToVisibleIndex('transcode', 1);
    await Promise.resolve();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(bridge.callsOf('plugin:store|set').at(-1)).toEqual({
      path: 'store.json',
      key: 'sidebar_tabs',
      value: { order: ['mirror', 'transcode', 'transfer', 'media', 'tvconsole'], hidden: [] },
    });
  });
});

describe('hiding tabs', () => {
  it('changes and writes only on a real change', async () => {
    await initSidebarTabs();
    expect(setTabVisible('mirror', false)).toBe(false);
    expect(setTabVisible('media', false)).toBe(true);
    await new Promise((resolve) => setTimeout(resolve, 0));
    const writes = bridge.callsOf('plugin:store|set').length;
    expect(setTabVisible('media', false)).toBe(false);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(bridge.callsOf('plugin:store|set')).toHaveLength(writes);
    expect(visibleTabs(sidebarTabs.get()).map((tab) => tab.id)).not.toContain('media');
  });
});
