// The apps section: search, filter and one row per app with its actions.

import { useState } from 'react';

import { PenIcon, TrashIcon } from '@/features/tv/components/icons';
import type { AppEntry, AppFilter } from '@/features/tv/types/tv';
import { shownApps } from '@/features/tv/utils/app-list';

const kFilters: [AppFilter, string][] = [
  ['all', '全部'],
  ['user', '用户应用'],
  ['system', '系统应用'],
  ['running', '正在运行'],
];

export function AppsSection(props: {
  apps: AppEntry[];
  onStart: (app: AppEntry) => void;
  onStop: (app: AppEntry) => void;
  onUninstall: (app: AppEntry) => void;
  onRename: (app: AppEntry) => void;
}) {
  const [search, setSearch] = useState('');
  const [filter, setFilter] = useState<AppFilter>('user');
  const shown = shownApps(props.apps, search, filter);
  return (
    <div className="tv-section">
      <div className="tv-section-head">
        <div>
          <h2>应用管理</h2>
          <p className="tv-muted">查看和管理电视上安装的应用程序</p>
        </div>
      </div>
      <div className="tv-app-tools">
        <input
          type="search"
          className="tv-search"
          placeholder="搜索应用名称或包名..."
          value={search}
          onChange={(event) => setSearch(event.target.value)}
        />
        <div className="tv-options" role="group" aria-label="应用筛选">
          {kFilters.map(([value, label]) => (
            <button
              key={value}
              type="button"
              aria-pressed={filter === value}
              className={filter === value ? 'primary' : ''}
              onClick={() => setFilter(value)}
            >
              {label}
            </button>
          ))}
        </div>
      </div>
      {shown.length === 0 ? (
        <p className="tv-empty">没有找到匹配的应用</p>
      ) : (
        <ul className="tv-app-list" aria-label="应用列表">
          {shown.map((app) => (
            <li key={app.id} className="tv-app-row" data-package={app.packageName}>
              <div className="tv-app-text">
                <div>
                  <span className="tv-app-name">{app.appName}</span>
                  {app.isSystemApp && <span className="badge">系统应用</span>}
                  {app.isRunning && <span className="badge badge-green">运行中</span>}
                </div>
                <div className="tv-muted">
                  {app.packageName} • 版本 {app.version} • {app.size}
                </div>
              </div>
              <div className="tv-app-actions">
                {app.isRunning ? (
                  <button type="button" onClick={() => props.onStop(app)}>
                    强制停止
                  </button>
                ) : (
                  <button type="button" onClick={() => props.onStart(app)}>
                    启动
                  </button>
                )}
                <button
                  type="button"
                  title="重命名"
                  aria-label="重命名"
                  onClick={() => props.onRename(app)}
                >
                  <PenIcon />
                </button>
                {!app.isSystemApp && (
                  <button
                    type="button"
                    className="danger"
                    title="卸载"
                    aria-label="卸载"
                    onClick={() => props.onUninstall(app)}
                  >
                    <TrashIcon />
                  </button>
                )}
              </div>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
