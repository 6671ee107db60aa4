// The direct start's failure dialog and its detail box, shown over the main window.

import { failureDialogStore } from '@/features/mirror/explanations';
import { copyText } from '@/lib/clipboard';
import { useStore } from '@/lib/store';
import { toast } from '@/lib/ui/notify';

async function copyDetail(text: string): Promise<void> {
  try {
    await copyText(text);
    toast('success', '错误详情已复制，可直接发给客服');
  } catch {
    toast('error', '复制失败，请手动选中文本复制');
  }
}

const kDetailStyle = {
  maxHeight: 260,
  overflow: 'auto',
  whiteSpace: 'pre-wrap',
  wordBreak: 'break-word',
  userSelect: 'text',
  fontFamily: 'monospace',
  fontSize: 12,
  background: '#f5f5f5',
  padding: 8,
  margin: 0,
} as const;

export function StartFailureDialog() {
  const dialog = useStore(failureDialogStore);
  if (dialog === null) {
    return null;
  }
  const close = () => failureDialogStore.set(null);
  if (dialog.showingDetail && dialog.detail !== null) {
    const detail = dialog.detail;
    return (
      <div className="modal-backdrop modal-alert-backdrop">
        <div className="modal-alert" role="dialog" aria-modal="true" aria-label="错误详情">
          <h2>错误详情</h2>
          <pre style={kDetailStyle}>{detail}</pre>
          <div>
            <button type="button" className="primary small" onClick={() => void copyDetail(detail)}>
              一键复制
            </button>
          </div>
          <div className="modal-alert-buttons">
            <button type="button" className="primary" onClick={close}>
              关闭
            </button>
          </div>
        </div>
      </div>
    );
  }
  return (
    <div className="modal-backdrop modal-alert-backdrop">
      <div
        className="modal-alert modal-alert-warning"
        role="alertdialog"
        aria-modal="true"
        aria-label={dialog.title}
      >
        <h2>{dialog.title}</h2>
        <p className="modal-alert-text" style={{ whiteSpace: 'pre-line' }}>
          {dialog.text}
        </p>
        <div className="modal-alert-buttons">
          {dialog.detail !== null && (
            <button
              type="button"
              onClick={() => failureDialogStore.set({ ...dialog, showingDetail: true })}
            >
              详细错误
            </button>
          )}
          <button type="button" className="primary" onClick={close}>
            我知道了
          </button>
        </div>
      </div>
    </div>
  );
}
