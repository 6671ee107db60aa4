// The sidebar's tab list: click to select, right-click for the tab menu, long-press and drag
// to reorder.

import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';

import { kIcons } from '@/features/main/components/icons';
import {
  initSidebarTabs,
  moveTabToVisibleIndex,
  setTabVisible,
  sidebarTabs,
  visibleTabs,
  type TabDefinition,
  type TabId,
} from '@/lib/sidebar-tabs';
import { useStore } from '@/lib/store';
import { toast } from '@/lib/ui/notify';

const kTabIcons: Record<string, keyof typeof kIcons> = {
  mirror: 'monitor',
  transfer: 'send',
  media: 'hardDrive',
  transcode: 'film',
  tvconsole: 'terminal',
};

const kCueMs = 180;
const kDragMs = 300;
const kCancelDistance = 8;
const kMenuWidth = 184;
const kMenuHeight = 104;

export function menuPosition(x: number, y: number, width: number, height: number) {
  return {
    left: Math.max(0, Math.min(x, width - kMenuWidth - 8)),
    top: Math.max(0, Math.min(y, height - kMenuHeight - 8)),
  };
}

// The drop place for a pointer at `y` among tab rectangles (top, bottom), never below 1.
export function dropIndex(y: number, rects: { top: number; bottom: number }[]): number {
  const index = rects.findIndex((rect) => rect.bottom > y);
  if (index < 0) {
    return Math.max(1, rects.length);
  }
  const rect = rects[index]!;
  const place = y < (rect.top + rect.bottom) / 2 ? index : index + 1;
  return Math.max(1, place);
}

type Press = {
  id: TabId;
  x: number;
  y: number;
  pointerId: number;
  timers: number[];
  dragging: boolean;
};

export type SidebarNavProps = {
  activeTab: string;
  onSelect: (tab: TabId) => void;
  onOpenSettings: () => void;
};

export function SidebarNav({ activeTab, onSelect, onOpenSettings }: SidebarNavProps) {
  const state = useStore(sidebarTabs);
  const tabs = visibleTabs(state);
  const listRef = useRef<HTMLUListElement>(null);
  const press = useRef<Press | null>(null);
  const swallowClick = useRef(false);
  const [cueId, setCueId] = useState<TabId | null>(null);
  const [dragId, setDragId] = useState<TabId | null>(null);
  const [dropAt, setDropAt] = useState<number | null>(null);
  const [menu, setMenu] = useState<{ tab: TabDefinition; left: number; top: number } | null>(null);

  useEffect(() => {
    void initSidebarTabs();
  }, []);

  useEffect(() => {
    if (menu === null) {
      return;
    }
    const close = () => setMenu(null);
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') {
        close();
      }
    };
    window.addEventListener('click', close);
    window.addEventListener('resize', close);
    window.addEventListener('blur', close);
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('click', close);
      window.removeEventListener('resize', close);
      window.removeEventListener('blur', close);
      window.removeEventListener('keydown', onKey);
    };
  }, [menu]);

  useEffect(
    () => () => {
      press.current?.timers.forEach((timer) => window.clearTimeout(timer));
      document.documentElement.classList.remove('sidebar-tab-dragging');
    },
    [],
  );

  const tabRects = () =>
    [...(listRef.current?.querySelectorAll<HTMLElement>('[data-tab-id]') ?? [])].map((item) =>
      item.getBoundingClientRect(),
    );

  const endPress = (drop: boolean) => {
    const current = press.current;
    if (current === null) {
      return;
    }
    current.timers.forEach((timer) => window.clearTimeout(timer));
    press.current = null;
    setCueId(null);
    if (current.dragging) {
      swallowClick.current = true;
      document.documentElement.classList.remove('sidebar-tab-dragging');
      setDragId(null);
      setDropAt((place) => {
        if (drop && place !== null) {
          moveTabToVisibleIndex(current.id, place);
        }
        return null;
      });
    }
  };

  const onPointerDown = (event: ReactPointerEvent<HTMLElement>, tab: TabDefinition) => {
    if (event.button !== 0 || tab.id === 'mirror') {
      return;
    }
    event.currentTarget.setPointerCapture?.(event.pointerId);
    const current: Press = {
      id: tab.id,
      x: event.clientX,
      y: event.clientY,
      pointerId: event.pointerId,
      timers: [],
      dragging: false,
    };
    current.timers.push(window.setTimeout(() => setCueId(tab.id), kCueMs));
    current.timers.push(
      window.setTimeout(() => {
        current.dragging = true;
        document.documentElement.classList.add('sidebar-tab-dragging');
        setDragId(tab.id);
      }, kDragMs),
    );
    press.current = current;
  };

  const onPointerMove = (event: ReactPointerEvent<HTMLElement>) => {
    const current = press.current;
    if (current === null) {
      return;
    }
    if (!current.dragging) {
      if (Math.hypot(event.clientX - current.x, event.clientY - current.y) > kCancelDistance) {
        endPress(false);
      }
      return;
    }
    setDropAt(dropIndex(event.clientY, tabRects()));
  };

  const onClick = (tab: TabDefinition) => {
    if (swallowClick.current) {
      swallowClick.current = false;
      return;
    }
    onSelect(tab.id);
  };

  const hideFromMenu = (tab: TabDefinition) => {
    if (setTabVisible(tab.id, false)) {
      toast('success', `已隐藏「${tab.label}」，可在 设置 → 侧边栏 → 侧边栏标签管理 中恢复`);
    }
  };

  return (
    <nav className="sidebar-nav" aria-label="功能">
      <ul ref={listRef}>
        {tabs.map((tab, index) => (
          <li key={tab.id} data-tab-id={tab.id}>
            {dragId !== null && dropAt === index && <div className="drop-line" />}
            <button
              type="button"
              className={[
                'sidebar-tab',
                tab.id === activeTab ? 'active' : '',
                cueId === tab.id ? 'drag-cue' : '',
                dragId === tab.id ? 'dragging' : '',
              ].join(' ')}
              aria-current={tab.id === activeTab ? 'page' : undefined}
              onClick={() => onClick(tab)}
              onContextMenu={(event) => {
                event.preventDefault();
                setMenu({
                  tab,
                  ...menuPosition(
                    event.clientX,
                    event.clientY,
                    window.innerWidth,
                    window.innerHeight,
                  ),
                });
              }}
              onPointerDown={(event) => onPointerDown(event, tab)}
              onPointerMove={onPointerMove}
              onPointerUp={() => endPress(true)}
              onPointerCancel={() => endPress(true)}
            >
              {kIcons[kTabIcons[tab.id] ?? 'circle']}
              <span>{tab.label}</span>
            </button>
          </li>
        ))}
        {dragId !== null && dropAt === tabs.length && <li className="drop-line" />}
      </ul>
      {menu !== null && (
        <div
          className="tab-menu"
          role="menu"
          style={{ left: menu.left, top: menu.top }}
          onContextMenu={(event) => event.preventDefault()}
        >
          {menu.tab.hideable ? (
            <button type="button" role="menuitem" onClick={() => hideFromMenu(menu.tab)}>
              {kIcons.eyeOff}
              {` 隐藏「${menu.tab.label}」 `}
            </button>
          ) : (
            <button type="button" role="menuitem" disabled>
              {kIcons.lock}
              {` 「${menu.tab.label}」不可隐藏 `}
            </button>
          )}
          <hr />
          <button type="button" role="menuitem" onClick={onOpenSettings}>
            {kIcons.list}
            {' 侧边栏设置... '}
          </button>
        </div>
      )}
    </nav>
  );
}
