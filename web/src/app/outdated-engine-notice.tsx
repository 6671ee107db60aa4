// Replaces the whole window when the browser engine is too old for the page.

import { serviceSettings } from '@/lib/service-settings';
import { openExternal } from '@/lib/shell';

export function OutdatedEngineNotice({ major }: { major: number }) {
  const openDownload = () => {
    openExternal(serviceSettings().webview2DownloadUrl).catch((error: unknown) =>
      console.error('Failed to open the WebView2 download page', error),
    );
  };
  return (
    <div className="outdated-engine">
      <div className="outdated-engine-icon" aria-hidden="true">
        ⚠
      </div>
      <h1>系统组件版本过低</h1>
      <p>检测到您当前的 WebView2 (Chromium {major}) 版本过老，</p>
      <p>可能导致软件界面显示异常或投屏功能不可用。</p>
      <button type="button" className="outdated-engine-button" onClick={openDownload}>
        {' 前往微软官网下载更新 '}
      </button>
      <p className="outdated-engine-hint">{' 下载“常青版独立安装程序”安装后重启本软件即可。 '}</p>
    </div>
  );
}
