// The "反馈问题" dialog: the support group's QR code, the software information to pass on, and
// hardware detection, log export and log upload with a cancellable progress dialog.

import { useEffect, useRef, useState } from 'react';

import { cancelFeedbackLogUpload } from '@/features/main/api/cancel-feedback-log-upload';
import { collectFeedbackHardwareDiagnostics } from '@/features/main/api/collect-feedback-hardware-diagnostics';
import { createDebugLogWindow } from '@/features/main/api/create-debug-log-window';
import { exportLogs } from '@/features/main/api/export-logs';
import { getDebugDiagnostics } from '@/features/main/api/get-debug-diagnostics';
import { uploadFeedbackLogs } from '@/features/main/api/upload-feedback-logs';
import { kIcons } from '@/features/main/components/icons';
import type { FeedbackUploadResult, HardwareDiagnostics } from '@/features/main/types/diagnostics';
import {
  fetchCustomerServiceQr,
  isDisplayableImageUrl,
} from '@/features/main/utils/customer-service';
import { feedbackLogsName } from '@/features/main/utils/file-names';
import { hardwareSummary } from '@/features/main/utils/hardware-summary';
import { copyText } from '@/lib/clipboard';
import {
  adapterMacs,
  getLocalIpForTarget,
  getLocalMacAddress,
  getNetworkAdapters,
} from '@/lib/network-identity';
import { serviceSettings } from '@/lib/service-settings';
import { appVersion, openExternal, osType, osVersion, saveDialog } from '@/lib/shell';
import { messageBox } from '@/lib/ui/notify';
import {
  browserEngine,
  isMacUserAgent,
  osDisplayName,
  screenResolution,
  userAgent,
} from '@/lib/user-agent';

type Info = {
  version: string;
  localIp: string;
  wired: string;
  wireless?: string;
  os: string;
  screen: string;
  engine: string;
};

async function readDebugFlag(): Promise<boolean> {
  try {
    return (await getDebugDiagnostics()).runtime_debug_enabled === true;
  } catch {
    return false;
  }
}

async function gatherInfo(update: (patch: Partial<Info>) => void): Promise<void> {
  getLocalIpForTarget(null).then(
    (localIp) => update({ localIp }),
    () => {
      console.error('Failed to get local IP');
      update({ localIp: '未知' });
    },
  );
  try {
    const macs = adapterMacs(await getNetworkAdapters());
    if (macs.wired === undefined && macs.wireless === undefined) {
      update({ wired: (await getLocalMacAddress()) || '未知' });
    } else {
      update({ wired: macs.wired ?? '未连接', wireless: macs.wireless ?? '未连接' });
    }
  } catch {
    console.error('Failed to get MAC');
    update({ wired: '未知' });
  }
  try {
    const [version, type, osVer] = await Promise.all([appVersion(), osType(), osVersion()]);
    update({
      version,
      os: osDisplayName(type, osVer),
      screen: screenResolution(),
      engine: browserEngine(userAgent()),
    });
  } catch {
    console.error('Failed to get system info');
  }
}

export function CustomerServiceDialog({
  isOpen,
  onClose,
}: {
  isOpen: boolean;
  onClose: () => void;
}) {
  const isMac = isMacUserAgent(userAgent());
  const [info, setInfo] = useState<Info>({
    version: '',
    localIp: '',
    wired: '',
    os: '',
    screen: '',
    engine: '',
  });
  const [debugOn, setDebugOn] = useState(false);
  const [qrUrl, setQrUrl] = useState('');
  const [qrLoading, setQrLoading] = useState(false);
  const [exporting, setExporting] = useState(false);
  const [openingLogs, setOpeningLogs] = useState(false);
  const [detecting, setDetecting] = useState(false);
  const [hardware, setHardware] = useState<HardwareDiagnostics | null>(null);
  const [hardwareShown, setHardwareShown] = useState(false);
  const [hardwareCopied, setHardwareCopied] = useState(false);
  const [uploading, setUploading] = useState(false);
  const [cancelling, setCancelling] = useState(false);
  const [phase, setPhase] = useState<'uploading' | 'success'>('uploading');
  const [result, setResult] = useState<FeedbackUploadResult | null>(null);
  const [idCopied, setIdCopied] = useState(false);
  const [progressShown, setProgressShown] = useState(false);
  const uploadingRef = useRef(false);
  const cancellingRef = useRef(false);
  const cancelledByUser = useRef(false);
  const detectingRef = useRef(false);

  useEffect(() => {
    void readDebugFlag().then(setDebugOn);
    void gatherInfo((patch) => setInfo((current) => ({ ...current, ...patch })));
  }, []);

  useEffect(() => {
    if (!isOpen) {
      return;
    }
    void readDebugFlag().then(setDebugOn);
    if (qrUrl === '') {
      // The QR code lives in an external service; the effect is what fetches it.
      // eslint-disable-next-line react-hooks/set-state-in-effect
      setQrLoading(true);
      void fetchCustomerServiceQr().then((url) => {
        setQrUrl(url);
        setQrLoading(false);
      });
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [isOpen]);

  const exportLogFile = async () => {
    setExporting(true);
    try {
      const savePath = await saveDialog({
        defaultPath: feedbackLogsName(new Date()),
        filters: [{ name: 'Zip Archive', extensions: ['zip'] }],
      });
      if (savePath !== null) {
        await exportLogs(savePath);
        void messageBox('✅ 日志导出成功，已为您打开所在文件夹，请将该压缩包发送给客服。');
      }
    } catch (error) {
      void messageBox(`❌ 导出日志失败: ${String(error)}`);
    }
    setExporting(false);
  };

  const upload = async () => {
    if (uploadingRef.current) {
      return;
    }
    uploadingRef.current = true;
    cancelledByUser.current = false;
    cancellingRef.current = false;
    setUploading(true);
    setCancelling(false);
    setPhase('uploading');
    setResult(null);
    setIdCopied(false);
    setProgressShown(true);
    try {
      const answer = await uploadFeedbackLogs();
      if (!cancelledByUser.current) {
        setResult(answer);
        setPhase('success');
      }
    } catch (error) {
      const text = String(error);
      if (!cancelledByUser.current && !text.includes('已取消上传日志')) {
        setProgressShown(false);
        void messageBox(`❌ 上传日志失败: ${text}`);
      }
    }
    uploadingRef.current = false;
    cancellingRef.current = false;
    setUploading(false);
    setCancelling(false);
  };

  const closeProgress = () => {
    if (phase === 'success' && !uploadingRef.current) {
      setProgressShown(false);
      setIdCopied(false);
      return;
    }
    if (!uploadingRef.current || cancellingRef.current) {
      setProgressShown(false);
      return;
    }
    cancelledByUser.current = true;
    cancellingRef.current = true;
    setCancelling(true);
    setProgressShown(false);
    cancelFeedbackLogUpload().catch((error: unknown) =>
      console.error('Failed to cancel log upload:', String(error)),
    );
  };

  const detect = async () => {
    if (detectingRef.current) {
      return;
    }
    detectingRef.current = true;
    setDetecting(true);
    try {
      setHardware(await collectFeedbackHardwareDiagnostics());
      setHardwareCopied(false);
      setHardwareShown(true);
    } catch (error) {
      void messageBox(`❌ 检测硬件失败: ${String(error)}`);
    }
    detectingRef.current = false;
    setDetecting(false);
  };

  const openLogWindow = async () => {
    setOpeningLogs(true);
    try {
      await createDebugLogWindow();
    } catch (error) {
      void messageBox(`❌ 打开日志窗口失败: ${String(error)}`);
    }
    setOpeningLogs(false);
  };

  const copyFeedbackId = async () => {
    if (!result?.feedback_id) {
      return;
    }
    try {
      await copyText(String(result.feedback_id));
      setIdCopied(true);
    } catch (error) {
      void messageBox(`❌ 复制 feedbackId 失败: ${String(error)}`);
    }
  };

  const copyHardware = async () => {
    try {
      await copyText(hardware?.report_text ?? '');
      setHardwareCopied(true);
    } catch (error) {
      void messageBox(`❌ 复制硬件诊断失败: ${String(error)}`);
    }
  };

  const openUpgrade = () => {
    const settings = serviceSettings();
    openExternal(isMac ? settings.macSupportUrl : settings.webview2DownloadUrl).catch(() =>
      console.error('Failed to open browser upgrade page'),
    );
  };

  const rows: [string, string][] = [
    ['应用名称', 'Velmora投屏Desktop'],
    ['当前版本', `v${info.version}`],
    ['当前渠道', 'official'],
    ['本机 IP 地址', info.localIp],
    ['MAC 地址 (有线)', info.wired],
    ...(info.wireless !== undefined
      ? [['MAC 地址 (无线)', info.wireless] as [string, string]]
      : []),
    ['构建日期', '2026-03-10'],
    ['操作系统', info.os],
  ];

  return (
    <>
      {isOpen && (
        <div className="modal-backdrop service-backdrop" onClick={onClose}>
          <div
            className="modal service-dialog"
            role="dialog"
            aria-label="反馈问题"
            onClick={(event) => event.stopPropagation()}
          >
            <header>
              {kIcons.message}
              <div>
                <h2>反馈问题</h2>
                <p>遇到问题或任何建议都可联系客服反馈</p>
              </div>
              <button type="button" className="modal-close" aria-label="关闭" onClick={onClose}>
                {kIcons.close}
              </button>
            </header>
            <div className="service-body">
              <div className="service-qr-column">
                <h3>微信扫码进群反馈</h3>
                <div className="qr-box">
                  {qrLoading ? (
                    <div className="spinner" aria-label="加载中" />
                  ) : qrUrl !== '' && isDisplayableImageUrl(qrUrl) ? (
                    <img src={qrUrl} alt="客服微信二维码" width={240} height={240} />
                  ) : (
                    <span>加载失败</span>
                  )}
                </div>
                <p>使用微信扫描二维码</p>
              </div>
              <div className="service-info-column">
                <h3>软件信息</h3>
                <dl>
                  {rows.map(([label, value]) => (
                    <div key={label} className="info-row">
                      <dt>{label}</dt>
                      <dd>{value}</dd>
                    </div>
                  ))}
                  <div className="info-row">
                    <dt>浏览器内核</dt>
                    <dd>
                      {info.engine}
                      <button type="button" className="link-button" onClick={openUpgrade}>
                        去升级
                      </button>
                    </dd>
                  </div>
                  <div className="info-row">
                    <dt>屏幕分辨率</dt>
                    <dd>{info.screen}</dd>
                  </div>
                  <div className="info-row">
                    <dt>系统语言</dt>
                    <dd>zh-CN</dd>
                  </div>
                </dl>
              </div>
            </div>
            <footer>
              <p className="service-hint">
                💡 提示：建议使用截图工具截取或手机拍摄整个弹窗发送给客服
              </p>
              <div className="button-row">
                {!isMac && (
                  <button
                    type="button"
                    disabled={detecting || uploading || exporting}
                    onClick={() => (hardware === null ? void detect() : setHardwareShown(true))}
                  >
                    {detecting ? '检测中...' : hardware !== null ? '查看硬件诊断' : '检测硬件'}
                  </button>
                )}
                {debugOn && (
                  <button
                    type="button"
                    disabled={openingLogs || uploading}
                    onClick={() => void openLogWindow()}
                  >
                    {openingLogs ? '打开中...' : '打开日志窗口'}
                  </button>
                )}
                <button
                  type="button"
                  className="accent"
                  disabled={exporting || uploading}
                  onClick={() => void exportLogFile()}
                >
                  {exporting ? '导出中...' : '导出日志'}
                </button>
                <button
                  type="button"
                  className="accent"
                  disabled={uploading || exporting}
                  onClick={() => void upload()}
                >
                  {uploading ? '上传中...' : '上传日志'}
                </button>
              </div>
            </footer>
          </div>
        </div>
      )}
      {!isMac && hardwareShown && (
        <div className="modal-backdrop" onClick={() => setHardwareShown(false)}>
          <div
            className="modal hardware-dialog"
            role="dialog"
            aria-label="硬件诊断"
            onClick={(event) => event.stopPropagation()}
          >
            <header>
              <div>
                <h2>硬件诊断</h2>
                <p>用于定位显卡、显示器、GStreamer 与兼容策略问题</p>
              </div>
              <button
                type="button"
                disabled={!hardware?.report_text}
                onClick={() => void copyHardware()}
              >
                {hardwareCopied ? '已复制' : '一键复制'}
              </button>
              <button
                type="button"
                className="modal-close"
                aria-label="关闭"
                onClick={() => setHardwareShown(false)}
              >
                {kIcons.close}
              </button>
            </header>
            <dl>
              <div className="info-row">
                <dt>最近检测时间</dt>
                <dd>{hardware?.generated_at || '-'}</dd>
              </div>
              {hardwareSummary(hardware?.report).map((row) => (
                <div key={row.label} className="info-row">
                  <dt>{row.label}</dt>
                  <dd>{row.value}</dd>
                </div>
              ))}
            </dl>
            <p>完整诊断已写入日志文件，导出日志时会一并带出。</p>
            <footer>
              <button type="button" disabled={detecting} onClick={() => void detect()}>
                {detecting ? '检测中...' : '重新检测'}
              </button>
              <button type="button" onClick={() => setHardwareShown(false)}>
                关闭
              </button>
            </footer>
          </div>
        </div>
      )}
      {progressShown && (
        <div className="modal-backdrop" onClick={closeProgress}>
          <div
            className="modal progress-dialog"
            role="dialog"
            aria-label={phase === 'success' ? '上传完成' : '上传日志中'}
            onClick={(event) => event.stopPropagation()}
          >
            <header>
              <div>
                <h2>{phase === 'success' ? '上传完成' : '上传日志中'}</h2>
                <p>{phase === 'success' ? '日志已上传成功' : '关闭弹窗会取消本次上传'}</p>
              </div>
              <button
                type="button"
                className="modal-close"
                aria-label="关闭"
                disabled={cancelling}
                onClick={closeProgress}
              >
                {kIcons.close}
              </button>
            </header>
            {phase === 'success' ? (
              <>
                <p>日志已经上传成功</p>
                <p>请把下面的 feedbackId 发给客服，客服可据此快速定位你的问题</p>
                <div className="info-row">
                  <dt>feedbackId</dt>
                  <dd className="feedback-id">{result?.feedback_id || '-'}</dd>
                </div>
                <footer>
                  <button type="button" onClick={() => void copyFeedbackId()}>
                    {idCopied ? '已复制' : '复制 feedbackId'}
                  </button>
                  <button type="button" disabled={cancelling} onClick={closeProgress}>
                    关闭
                  </button>
                </footer>
              </>
            ) : (
              <>
                <div className="spinner" aria-hidden="true" />
                <p>正在整理并上传日志，请稍候</p>
                <p>保持弹窗打开即可等待上传完成</p>
                <footer>
                  <button type="button" disabled={cancelling} onClick={closeProgress}>
                    {cancelling ? '取消中...' : '取消上传'}
                  </button>
                </footer>
              </>
            )}
          </div>
        </div>
      )}
    </>
  );
}
