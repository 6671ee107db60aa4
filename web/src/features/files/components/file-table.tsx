// The file manager's listing: a sortable table of a folder's entries in which only the rows in
// view are in the document, so a folder of 10,000 entries lists, sorts and selects at once.

import { useVirtualizer } from '@tanstack/react-virtual';
import { useRef, type MouseEvent } from 'react';

import type { DavEntry } from '@/features/files/types/webdav';
import {
  clickSelection,
  formatSize,
  type Selection,
  type SortKey,
  type SortOrder,
} from '@/features/files/utils/file-listing';

// Every row has this height, so the table lays out any number of rows without measuring one.
export const kFileRowHeight = 36;

export type FileTableProps = {
  // In the shown order, with their names.
  entries: DavEntry[];
  names: readonly string[];
  selected: Selection;
  sort: { key: SortKey; order: SortOrder };
  busy: boolean;
  inRoot: boolean;
  onSort: (key: SortKey) => void;
  onSelect: (next: Selection) => void;
  onOpen: (entry: DavEntry) => void;
  onRowMenu: (event: MouseEvent, entry: DavEntry) => void;
  onSpaceMenu: (event: MouseEvent) => void;
  onDownload: (entry: DavEntry) => void;
  onDelete: (entry: DavEntry) => void;
};

function sortMark(sort: FileTableProps['sort'], key: SortKey): string {
  if (sort.key !== key) {
    return '';
  }
  return sort.order === 'asc' ? ' ▲' : ' ▼';
}

export function FileTable(props: FileTableProps) {
  const { entries, selected, inRoot } = props;
  const wrap = useRef<HTMLDivElement | null>(null);
  // The virtualizer's own memoisation keeps this component out of the compiler's.
  // eslint-disable-next-line react-hooks/incompatible-library
  const rows = useVirtualizer({
    count: entries.length,
    getScrollElement: () => wrap.current,
    estimateSize: () => kFileRowHeight,
    overscan: 12,
  });

  return (
    <div className="files-table-wrap" ref={wrap} onContextMenu={props.onSpaceMenu}>
      <table className="files-table">
        <thead>
          <tr>
            <th className="files-col-name">
              <button type="button" onClick={() => props.onSort('name')}>
                名称{sortMark(props.sort, 'name')}
              </button>
            </th>
            <th className="files-col-size">
              <button type="button" onClick={() => props.onSort('size')}>
                大小{sortMark(props.sort, 'size')}
              </button>
            </th>
            <th className="files-col-actions">操作</th>
          </tr>
        </thead>
        {entries.length === 0 ? (
          <tbody>
            <tr>
              <td colSpan={3} className="files-empty">
                {props.busy ? '加载中...' : '暂无文件'}
              </td>
            </tr>
          </tbody>
        ) : (
          <tbody className="files-rows" style={{ height: rows.getTotalSize() }}>
            {rows.getVirtualItems().map((item) => {
              const entry = entries[item.index]!;
              const isSelected = selected.has(entry.basename);
              return (
                <tr
                  key={entry.filename}
                  aria-selected={isSelected}
                  className={isSelected ? 'files-selected' : undefined}
                  style={{ height: kFileRowHeight, transform: `translateY(${item.start}px)` }}
                  onClick={(event) =>
                    props.onSelect(
                      clickSelection(selected, props.names, entry.basename, {
                        toggle: event.ctrlKey || event.metaKey,
                        range: event.shiftKey,
                      }),
                    )
                  }
                  onDoubleClick={() => props.onOpen(entry)}
                  onContextMenu={(event) => props.onRowMenu(event, entry)}
                >
                  <td className="files-col-name">
                    <span className={`files-icon files-icon-${entry.type}`} aria-hidden="true" />
                    {/* One flex item: the name and its folder's role stay one line of text. */}
                    <span>
                      {entry.alias ?? entry.basename}
                      {inRoot && entry.basename === 'videos' && (
                        <span className="files-muted"> (视频)</span>
                      )}
                      {inRoot && entry.basename === 'images' && (
                        <span className="files-muted"> (图片)</span>
                      )}
                    </span>
                  </td>
                  <td className="files-col-size">
                    {entry.type === 'directory' ? '-' : formatSize(entry.size)}
                  </td>
                  <td className="files-col-actions files-actions">
                    {entry.type === 'file' && (
                      <button
                        type="button"
                        title="下载"
                        aria-label={`下载 ${entry.basename}`}
                        onClick={(event) => {
                          event.stopPropagation();
                          props.onDownload(entry);
                        }}
                      >
                        下载
                      </button>
                    )}
                    {!inRoot && (
                      <button
                        type="button"
                        title="删除"
                        aria-label={`删除 ${entry.basename}`}
                        onClick={(event) => {
                          event.stopPropagation();
                          props.onDelete(entry);
                        }}
                      >
                        删除
                      </button>
                    )}
                  </td>
                </tr>
              );
            })}
          </tbody>
        )}
      </table>
    </div>
  );
}
