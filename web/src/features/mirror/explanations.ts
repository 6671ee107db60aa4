// Failed starts: the plain-language explanation of a failed direct start with its dialog, and
// the once-per-attempt automatic upload of the logs of any failed mirroring start.

import {
  autoUploadMirrorFailureLogs,
  type MirrorFailureAutoUploadContext,
} from '@/features/mirror/api/auto-upload-mirror-failure-logs';
import { mirrorLog } from '@/features/mirror/mirror-log';
import { mirrorStore } from '@/features/mirror/store';
import { createStore } from '@/lib/store';

export type Explanation = { reason: string; suggestion: string };

type Row = { pieces: string[]; reason: string; suggestion: string };

const kReinstall = '请重启软件后重试；若仍然失败，建议重新安装。';

// First match wins. Rows 12 to 17 come before 18: every negotiation failure text begins with
// "Negotiation timed out after"; a surface_not_ready refusal also says "TV rejected".
const kDetailRows: Row[] = [
  {
    pieces: ['direct start timed out'],
    reason: '投屏启动超时：软件还没能在时限内准备好投屏组件（首次运行或刚更新后最容易遇到）。',
    suggestion:
      '请再点一次「开始投屏」，第二次通常就能成功；如果反复出现，重启软件后再试，仍不行请在「问题反馈」里提交日志。',
  },
  {
    pieces: ['mfh264enc'],
    reason: '当前显卡的硬件编码器不可用，无法启动视频编码。',
    suggestion: '在设置里把编码器改为「软件编码」后重新投屏。',
  },
  {
    pieces: ['x264enc'],
    reason: '软件编码组件缺失，软件安装可能不完整。',
    suggestion: kReinstall,
  },
  {
    pieces: ['d3d11screencapturesrc', 'd3d11download'],
    reason: 'D3D11 硬件采集不可用，当前显卡或驱动无法使用这种采集方式。',
    suggestion: '在设置里把采集模式改为「兼容模式」后重新投屏。',
  },
  {
    pieces: ['gdiscreencapsrc'],
    reason: '兼容模式所需的采集组件缺失，软件安装可能不完整。',
    suggestion: kReinstall,
  },
  {
    pieces: ['failed to start pipeline'],
    reason: '屏幕采集启动失败，可能是显卡驱动异常或采集源被独占。',
    suggestion:
      '关闭独占全屏的应用（游戏、播放器等）后重试；也可在设置里切换采集模式或降低分辨率。',
  },
  {
    pieces: ['failed to parse pipeline'],
    reason: '投屏管线构建失败，所需的采集或编码组件不可用。',
    suggestion: '在设置里把采集模式改为「兼容模式」、编码器改为「软件编码」后重新投屏。',
  },
  {
    pieces: ['failed to downcast', 'failed to spawn abr monitor'],
    reason: '投屏管线内部初始化异常。',
    suggestion: '请重新开始投屏；若持续失败，请在「问题反馈」里提交日志给我们。',
  },
  {
    pieces: ['unsupported direct capture mode', 'unsupported direct encoder'],
    reason: '投屏参数不被支持，可能是本地保存的旧配置与当前版本不匹配。',
    suggestion: '在设置里重新选择采集模式与编码器（推荐「兼容模式」+「软件编码」）后重试。',
  },
  {
    pieces: ['selected window', 'unable to enumerate monitors'],
    reason: '所选的窗口源已失效，或无法定位到对应显示器。',
    suggestion: '请重新选择投屏源，或改为投屏整个屏幕后重试。',
  },
  {
    pieces: ['surface_not_ready'],
    reason: '电视端投屏画面还没准备好，电视暂时拒绝了本次请求。',
    suggestion:
      '请在电视上退出「Velmora投屏」后重新打开，再重新投屏；若反复出现，请重启电视后重试。',
  },
  {
    pieces: ['tv rejected'],
    reason: '电视端拒绝了本次投屏请求。',
    suggestion: '电视可能正在投屏或被其它应用占用，请退出电视上的投屏应用后重新投屏。',
  },
  {
    pieces: ['missing ports'],
    reason: '电视端返回的投屏信息不完整。',
    suggestion: '请重启电视上的投屏应用（或重启电视）后重新投屏。',
  },
  {
    pieces: ['did not respond to http'],
    reason: '已经连上电视，但电视端的投屏服务没有响应。',
    suggestion:
      '电视上的投屏应用可能没启动或已卡死。请在电视上重新打开「Velmora投屏」（或重启电视）后重新投屏。',
  },
  {
    pieces: ['tv unreachable'],
    reason:
      '找不到电视：连接请求发出去后没有任何回应，电视可能已经关机、进入待机休眠，或电视的 Wi-Fi 掉了。',
    suggestion: '请先用遥控器把电视唤醒，确认电视已开机并连在与电脑同一个网络，然后重新投屏。',
  },
  {
    pieces: ['failed to connect to tv'],
    reason: '无法连接到电视。',
    suggestion:
      '确认电视已开机、与电脑在同一局域网；若电视走的是 Wi-Fi 且信号较弱，建议靠近路由器或改用有线网络后重新投屏。',
  },
  {
    pieces: ['negotiation timed out'],
    reason: '连接不上电视端的投屏服务。',
    suggestion:
      '确认电视与电脑在同一局域网、电视已开机并已打开投屏应用；必要时重启电视后重新投屏。',
  },
];

const kFallback: Explanation = {
  reason: '投屏启动过程中出现未预期的错误。',
  suggestion: '请重新开始投屏；若持续失败，可在设置里改用「兼容模式」后重试。',
};

export const kFrontTimeoutCode = 'direct_start_timeout';

export function explainDirectFailure(
  code: string,
  detail: string,
  totalWaitMs: number,
): Explanation {
  if (code === kFrontTimeoutCode) {
    return {
      reason: `等待 ${Math.round(totalWaitMs / 1000)} 秒仍未完成启动，电视端可能没有响应。`,
      suggestion:
        '确认电视已开机并处于可被唤醒状态（部分电视需先打开投屏应用），确认与电脑在同一局域网后重新开始投屏。',
    };
  }
  const text = detail.toLowerCase();
  const row = kDetailRows.find((candidate) =>
    candidate.pieces.some((piece) => text.includes(piece)),
  );
  return row === undefined ? kFallback : { reason: row.reason, suggestion: row.suggestion };
}

// ---- automatic upload

export type FailureReport = Omit<MirrorFailureAutoUploadContext, 'triggered_at'>;

const kReportedLimit = 50;
const reportedKeys: string[] = [];

function reportKey(report: FailureReport): string {
  const attempt =
    report.attempt_id || `${report.protocol}:${report.transport || 'unknown'}:${report.stage}`;
  return `${attempt}|${report.stage}|${report.reason ?? ''}`;
}

const orNull = (value: string | null | undefined): string | null =>
  value === undefined || value === null || value === '' ? null : value;

// Returns at once; the upload runs on and only ever logs.
export function reportMirrorFailure(report: FailureReport): void {
  const key = reportKey(report);
  if (reportedKeys.includes(key)) {
    return;
  }
  reportedKeys.push(key);
  if (reportedKeys.length > kReportedLimit) {
    reportedKeys.shift();
  }
  const context: MirrorFailureAutoUploadContext = {
    protocol: report.protocol,
    transport: orNull(report.transport),
    stage: report.stage,
    reason: orNull(report.reason),
    error: report.error,
    attempt_id: orNull(report.attempt_id),
    device_name: orNull(report.device_name),
    device_ip: orNull(report.device_ip),
    source_id: orNull(report.source_id),
    triggered_at: new Date().toISOString(),
  };
  mirrorLog(
    `[反馈][自动上传] 检测到镜像启动失败，准备上传日志 protocol=${context.protocol} transport=${context.transport ?? '-'} stage=${context.stage}`,
  );
  void autoUploadMirrorFailureLogs(context).then(
    (answer) => {
      if (answer?.skipped === true) {
        mirrorLog('[反馈][自动上传] 该失败刚刚已上传过，本次跳过');
        return;
      }
      mirrorLog(
        `[反馈][自动上传] 上传成功，feedbackId=${String(answer?.feedback_id)} fileName=${answer?.file_name || '-'}`,
      );
    },
    (error: unknown) => {
      mirrorLog(`[反馈][自动上传] 上传失败: ${String(error)}`);
      console.error('[反馈][自动上传] 上传失败:', String(error));
    },
  );
}

// Tests only.
export function resetReportedFailuresForTests(): void {
  reportedKeys.length = 0;
}

// ---- the direct start's failure dialog

export type FailureDialog = {
  title: string;
  text: string;
  // Present when "详细错误" is offered.
  detail: string | null;
  showingDetail: boolean;
};

export const failureDialogStore = createStore<FailureDialog | null>(null);

export type DirectFailure = {
  stage: string;
  reason: string;
  detail: string;
  address: string;
  sourceId: string;
};

export function failureDetailText(failure: DirectFailure, shown: string, at: Date): string {
  const state = mirrorStore.get();
  const device = state.connectedDevice;
  return [
    '【Direct 投屏启动失败】',
    `时间：${at.toLocaleString('zh-CN')}`,
    `软件版本：v${state.appVersion || '未知'}`,
    `失败阶段：${failure.stage}`,
    `错误标识：${failure.reason}`,
    `现象：${shown}`,
    `设备：${device?.name || '未知'} ${failure.address}`.trim(),
    `投屏源：${failure.sourceId || '-'}`,
    '',
    `原始错误：${failure.detail}`,
  ].join('\n');
}

// Explains a failed direct start: logs it, reports it and shows the dialog.
export function showDirectStartFailure(failure: DirectFailure): void {
  const state = mirrorStore.get();
  const explanation = explainDirectFailure(
    failure.reason,
    failure.detail,
    state.startBudgetMs + state.guardMarginMs,
  );
  mirrorLog(
    `[Direct][启动失败] stage=${failure.stage} reason=${failure.reason} detail=${failure.detail} hint=${explanation.reason}`,
  );
  const device = state.connectedDevice;
  reportMirrorFailure({
    protocol: 'direct',
    transport: 'tcp',
    stage: failure.stage,
    reason: failure.reason,
    error: failure.detail,
    attempt_id: `direct:${failure.address}:${Date.now()}`,
    device_name: device?.name ?? null,
    device_ip: device?.ip ?? null,
    source_id: failure.sourceId,
  });
  const offered = failure.detail !== '' && failure.reason !== kFrontTimeoutCode;
  failureDialogStore.set({
    title: 'Direct 投屏启动失败',
    text: `投屏没有成功启动。\n\n原因：${explanation.reason}\n\n建议：${explanation.suggestion}`,
    detail: offered ? failureDetailText(failure, explanation.reason, new Date()) : null,
    showingDetail: false,
  });
}
