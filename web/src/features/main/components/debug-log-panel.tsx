// The unified log list: filters, search, structured and raw views, copy and clear. Every line
// is rendered as text.

import { useLayoutEffect, useMemo, useRef, useState } from 'react';

import {
  filterEntries,
  localTimeOf,
  rawRows,
  type LogFilters,
} from '@/features/main/utils/debug-log-view';
import { copyText } from '@/lib/clipboard';
import { clearLogs, debugLogStore, exportEntries } from '@/lib/debug-log-store';
import { useStore } from '@/lib/store';
import { toast } from '@/lib/ui/notify';

const kSources = [
  ['全部来源', 'all'],
  ['前端', 'frontend'],
  ['Core', 'core'],
  ['运行态', 'runtime'],
  ['RTSP', 'rtsp'],
  ['WebRTC', 'webrtc'],
  ['Sidecar', 'sidecar'],
] as const;

const kLevels = [
  ['全部级别', 'all'],
  ['Trace', 'trace'],
  ['Debug', 'debug'],
  ['Info', 'info'],
  ['Warn', 'warn'],
  ['Error', 'error'],
] as const;

export function DebugLogPanel({ currentSessionId }: { currentSessionId: string }) {
  const store = useStore(debugLogStore);
  const [filters, setFilters] = useState<LogFilters>({
    search: '',
    source: 'all',
    level: 'all',
    onlyErrors: false,
    onlyCurrentSession: true,
  });
  const [view, setView] = useState<'structured' | 'raw'>('structured');
  const [autoScroll, setAutoScroll] = useState(true);
  const listRef = useRef<HTMLDivElement>(null);
  const session = currentSessionId || store.sessionId || undefined;
  const shown = useMemo(
    () => filterEntries(store.entries, filters, session),
    [store.entries, filters, session],
  );
  const rows = useMemo(() => (view === 'raw' ? rawRows(shown) : []), [view, shown]);
  const count = view === 'raw' ? rows.length : shown.length;

  useLayoutEffect(() => {
    if (autoScroll && listRef.current !== null) {
      listRef.current.scrollTop = listRef.current.scrollHeight;
    }
  }, [count, autoScroll]);

  const counter =
    view === 'raw'
      ? `${rows.length} 行 / ${shown.length} 条 / ${store.entries.length} 总条`
      : `${shown.length} / ${store.entries.length}`;

  const copyView = async () => {
    const text = view === 'raw' ? rows.join('\n') : exportEntries(shown);
    if (text.trim() === '') {
      toast('warning', '当前没有可复制的日志');
      return;
    }
    try {
      await copyText(text);
      toast('success', '当前日志视图已复制');
    } catch (error) {
      console.error('Failed to copy debug logs:', error);
      toast('error', '复制日志失败');
    }
  };

  const set = <K extends keyof LogFilters>(key: K, value: LogFilters[K]) =>
    setFilters((current) => ({ ...current, [key]: value }));

  return (
    <section className="debug-log-panel">
      <header>
        <h2>统一实时日志</h2>
        <p className="debug-log-counter">
          {` 当前显示 ${counter} 条 `}
          {session !== undefined && `/ 会话 ${session}`}
        </p>
      </header>
      <div className="debug-log-filters">
        <input
          type="search"
          aria-label="搜索日志"
          placeholder="搜索"
          value={filters.search}
          onChange={(event) => set('search', event.target.value)}
        />
        <select
          aria-label="来源"
          value={filters.source}
          onChange={(event) => set('source', event.target.value)}
        >
          {kSources.map(([label, value]) => (
            <option key={value} value={value}>
              {label}
            </option>
          ))}
        </select>
        <select
          aria-label="级别"
          value={filters.level}
          onChange={(event) => set('level', event.target.value)}
        >
          {kLevels.map(([label, value]) => (
            <option key={value} value={value}>
              {label}
            </option>
          ))}
        </select>
        <select
          aria-label="视图"
          value={view}
          onChange={(event) => setView(event.target.value as 'structured' | 'raw')}
        >
          <option value="structured">结构化</option>
          <option value="raw">原始</option>
        </select>
        <label>
          <input
            type="checkbox"
            checked={filters.onlyErrors}
            onChange={(event) => set('onlyErrors', event.target.checked)}
          />
          仅看错误
        </label>
        <label>
          <input
            type="checkbox"
            checked={filters.onlyCurrentSession}
            onChange={(event) => set('onlyCurrentSession', event.target.checked)}
          />
          仅当前会话
        </label>
        <label>
          <input
            type="checkbox"
            checked={autoScroll}
            onChange={(event) => setAutoScroll(event.target.checked)}
          />
          自动滚动
        </label>
        <button type="button" onClick={() => void copyView()}>
          复制当前视图
        </button>
        <button
          type="button"
          onClick={() => {
            clearLogs();
            toast('success', '统一日志面板缓存已清空');
          }}
        >
          清空缓存
        </button>
      </div>
      <div className="debug-log-list" ref={listRef} data-testid="debug-log-list">
        {count === 0 ? (
          <p className="debug-log-empty">当前没有匹配的日志</p>
        ) : view === 'raw' ? (
          <pre className="debug-log-raw">
            {rows.map((row, index) => (
              <div key={index} className="debug-log-row">
                {row}
              </div>
            ))}
          </pre>
        ) : (
          shown.map((entry) => (
            <article key={entry.id} className="debug-log-entry" data-level={entry.level}>
              <time dateTime={entry.timestamp}>{localTimeOf(entry.timestamp)}</time>
              <span className={`badge source-${entry.source}`}>{entry.source}</span>
              <span className={`badge level-${entry.level}`}>{entry.level}</span>
              {entry.sessionId !== undefined && (
                <span className="debug-log-session">{entry.sessionId}</span>
              )}
              <pre className="debug-log-message">{entry.message}</pre>
            </article>
          ))
        )}
      </div>
    </section>
  );
}
