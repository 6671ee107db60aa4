// The progress panel of one direction's queue and its current transfer record.

import type { DownloadRecord, UploadRecord } from '@/features/files/types/webdav';
import { formatSize } from '@/features/files/utils/file-listing';
import type { QueueSnapshot } from '@/features/files/utils/transfer-queue';

export function panelPosition(snapshot: QueueSnapshot<unknown>): string {
  const { total, completed, failed, isProcessing } = snapshot.counters;
  const done = completed + failed;
  const index = Math.min(total, isProcessing ? done + 1 : done);
  return `第 ${index}/${total} 个`;
}

export function TransferPanel(props: {
  verb: '上传' | '下载';
  record: UploadRecord | DownloadRecord | null;
  snapshot: QueueSnapshot<unknown>;
  nextName: string | undefined;
  onCancel: () => void;
}) {
  const { verb, record, snapshot } = props;
  if (record === null) {
    return null;
  }
  const { total, completed, failed, isProcessing } = snapshot.counters;
  const waiting = snapshot.pending.length;
  const sent = 'uploadedBytes' in record ? record.uploadedBytes : record.downloadedBytes;
  const totalText =
    verb === '下载' && record.fileSize === 0 ? '未知大小' : formatSize(record.fileSize);
  const state =
    record.status === 'success'
      ? `${verb}完成`
      : record.status === 'error'
        ? `${verb}失败`
        : `正在${verb}`;
  const cancellable = isProcessing || waiting > 0;
  return (
    <div className="files-transfer" role="region" aria-label={`${verb}进度`}>
      <div className="files-transfer-head">
        {total > 0 && (
          <span>
            {panelPosition(snapshot)} · 已完成 {completed} · 失败 {failed} · 待{verb} {waiting}
          </span>
        )}
        {total > 1 && <span> 共 {total} 个文件 </span>}
        <strong>{record.fileName}</strong>
        <span>
          {formatSize(sent)} / {totalText} · {state}
        </span>
        {props.nextName !== undefined && <span>下一个：{props.nextName}</span>}
        <button
          type="button"
          disabled={!cancellable}
          title={cancellable ? `取消当前和后续${verb}` : `当前没有可取消的${verb}任务`}
          onClick={props.onCancel}
        >
          取消{verb}
        </button>
      </div>
      <div className="files-progress">
        <span>{record.progress}%</span>
        <progress max={100} value={record.progress} />
      </div>
      <p className="files-muted">{record.message}</p>
    </div>
  );
}
