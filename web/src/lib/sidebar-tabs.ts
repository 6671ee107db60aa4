// The sidebar-tab store: tab order and hidden tabs, shared by the sidebar and the settings
// dialog of one window and kept under `sidebar_tabs` in store.json.

import { storeGet, storeSave, storeSet } from '@/lib/shell';
import { createStore } from '@/lib/store';

export type TabId = 'mirror' | 'transfer' | 'media' | 'transcode' | 'tvconsole';

export type TabDefinition = { id: TabId; label: string; hideable: boolean; fixed: boolean };

export const kTabDefinitions: readonly TabDefinition[] = [
  { id: 'mirror', label: '镜像投屏', hideable: false, fixed: true },
  { id: 'transfer', label: '文件传输', hideable: true, fixed: false },
  { id: 'media', label: '电脑媒体库', hideable: true, fixed: false },
  { id: 'transcode', label: '格式转换', hideable: true, fixed: false },
  { id: 'tvconsole', label: '电视控制台', hideable: true, fixed: false },
];

const kKnownIds = kTabDefinitions.map((tab) => tab.id);
const isKnown = (id: unknown): id is TabId => kKnownIds.includes(id as TabId);

export type SidebarTabsState = { order: TabId[]; hidden: TabId[]; loaded: boolean };

export function normaliseOrder(saved: unknown): TabId[] {
  const order: TabId[] = [];
  for (const id of Array.isArray(saved) ? saved : []) {
    if (isKnown(id) && !order.includes(id)) {
      order.push(id);
    }
  }
  for (const id of kKnownIds) {
    if (!order.includes(id)) {
      order.push(id);
    }
  }
  return ['mirror', ...order.filter((id) => id !== 'mirror')];
}

export function normaliseHidden(saved: unknown): TabId[] {
  const hidden: TabId[] = [];
  for (const id of Array.isArray(saved) ? saved : []) {
    if (isKnown(id) && id !== 'mirror' && !hidden.includes(id)) {
      hidden.push(id);
    }
  }
  return hidden;
}

export function allTabs(state: SidebarTabsState): TabDefinition[] {
  const byId = (id: TabId) => kTabDefinitions.find((tab) => tab.id === id);
  const listed = state.order.map(byId).filter((tab) => tab !== undefined);
  const rest = kTabDefinitions.filter((tab) => !state.order.includes(tab.id));
  return [...listed, ...rest];
}

export function visibleTabs(state: SidebarTabsState): TabDefinition[] {
  return allTabs(state).filter((tab) => !state.hidden.includes(tab.id));
}

// The new order after moving `id` to `index` of the visible list as it was before the move;
// null when the move is refused.
export function reorderVisible(state: SidebarTabsState, id: TabId, index: number): TabId[] | null {
  const visible = visibleTabs(state).map((tab) => tab.id);
  const position = visible.indexOf(id);
  if (id === 'mirror' || position < 0) {
    return null;
  }
  let target = index > position ? index - 1 : index;
  const rest = visible.filter((tabId) => tabId !== id);
  target = Math.min(Math.max(target, 1), rest.length);
  rest.splice(target, 0, id);
  let next = 0;
  return state.order.map((slot) => (state.hidden.includes(slot) ? slot : rest[next++]!));
}

export const sidebarTabs = createStore<SidebarTabsState>({
  order: [...kKnownIds],
  hidden: [],
  loaded: false,
});

let pendingLoad: Promise<void> | null = null;

// Loads once per window; every caller shares the same pending load.
export function initSidebarTabs(): Promise<void> {
  pendingLoad ??= (async () => {
    try {
      const saved = await storeGet<{ order?: unknown; hidden?: unknown }>('sidebar_tabs');
      sidebarTabs.set({
        order: normaliseOrder(saved?.order),
        hidden: normaliseHidden(saved?.hidden),
        loaded: true,
      });
    } catch (error) {
      console.error('Failed to load sidebar tabs config:', error);
      sidebarTabs.set((state) => ({ ...state, loaded: true }));
    }
  })();
  return pendingLoad;
}

export async function persistSidebarTabs(): Promise<void> {
  const { order, hidden } = sidebarTabs.get();
  try {
    await storeSet('sidebar_tabs', { order, hidden });
    await storeSave();
  } catch (error) {
    console.error('Failed to save sidebar tabs config:', error);
  }
}

export function setTabVisible(id: TabId, visible: boolean): boolean {
  const tab = kTabDefinitions.find((definition) => definition.id === id);
  if (tab === undefined || !tab.hideable) {
    return false;
  }
  const state = sidebarTabs.get();
  const hidden = state.hidden.includes(id);
  if (hidden === !visible) {
    return false;
  }
  sidebarTabs.set({
    ...state,
    hidden: visible ? state.hidden.filter((tabId) => tabId !== id) : [...state.hidden, id],
  });
  void persistSidebarTabs();
  return true;
}

export function moveTabToVisibleIndex(id: TabId, index: number): void {
  const order = reorderVisible(sidebarTabs.get(), id, index);
  if (order !== null) {
    sidebarTabs.set((state) => ({ ...state, order }));
    void persistSidebarTabs();
  }
}

// Tests only: back to the state of a fresh window.
export function resetSidebarTabsForTests(): void {
  pendingLoad = null;
  sidebarTabs.set({ order: [...kKnownIds], hidden: [], loaded: false });
}
