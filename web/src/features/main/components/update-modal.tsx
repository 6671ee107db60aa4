// The update dialog: release notes as plain text and a download button that opens the
// address in the system's browser, and only an https address.

import { kIcons } from '@/features/main/components/icons';
import { isSafeDownloadUrl } from '@/features/main/utils/update-check';
import { openExternal } from '@/lib/shell';

export type UpdateModalProps = {
  isOpen: boolean;
  latestVersion: string;
  currentVersion: string;
  releaseNotes: string;
  downloadUrl: string;
  onClose: () => void;
};

export function UpdateModal(props: UpdateModalProps) {
  if (!props.isOpen) {
    return null;
  }
  const download = async () => {
    if (props.downloadUrl === '') {
      return;
    }
    if (!isSafeDownloadUrl(props.downloadUrl)) {
      console.error('Refusing to open a download address that is not https:', props.downloadUrl);
      return;
    }
    try {
      await openExternal(props.downloadUrl);
      props.onClose();
    } catch (error) {
      console.error('Failed to open the download address:', String(error));
    }
  };
  return (
    <div className="modal-backdrop update-backdrop" onClick={props.onClose}>
      <div
        className="modal update-modal"
        role="dialog"
        aria-label="发现新版本"
        onClick={(event) => event.stopPropagation()}
      >
        <header>
          {kIcons.download}
          <div>
            <h2>{`发现新版本 ${props.latestVersion}`}</h2>
            <p>{`当前版本: ${props.currentVersion}`}</p>
          </div>
        </header>
        <h3>更新内容：</h3>
        <div className="release-notes">{props.releaseNotes || '暂无更新日志'}</div>
        <footer>
          <button type="button" onClick={props.onClose}>
            {' 暂不更新 '}
          </button>
          <button type="button" className="primary" onClick={() => void download()}>
            {' 立即下载 '}
          </button>
        </footer>
      </div>
    </div>
  );
}
