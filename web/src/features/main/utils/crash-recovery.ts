// Abnormal-exit recovery at start-up: reads the previous run's evidence, uploads the logs of a
// crash, and tells the user what happened. The report is cleared only after a notice that the
// user has dismissed (or after a successful upload), so a failed upload is retried next start.

import { autoUploadCrashLogs } from '@/features/main/api/auto-upload-crash-logs';
import { clearAbnormalExitReport } from '@/features/main/api/clear-abnormal-exit-report';
import { getAbnormalExitReport } from '@/features/main/api/get-abnormal-exit-report';
import type { AbnormalExitReportResult } from '@/features/main/types/diagnostics';
import { writeLog } from '@/lib/log';
import { alertModal } from '@/lib/ui/notify';

const kUnknownTime = '未知时间';

export function recoveryDetail(report: AbnormalExitReportResult): string {
  if (report.has_dump) {
    return [
      '已捕获崩溃转储文件（dump）。',
      `转储时间：${report.dump?.captured_at || kUnknownTime}`,
      `转储文件：${report.dump?.dump_file || '未知路径'}`,
    ].join('\n');
  }
  if (report.has_panic) {
    return [
      '已捕获 panic 记录。',
      `记录时间：${report.panic?.captured_at || kUnknownTime}`,
      `位置：${report.panic?.location || '未知位置'}`,
      `信息：${report.panic?.message || '未知 panic'}`,
    ].join('\n');
  }
  return '本次未检测到 dump 或 panic，更像是上次进程未正常退出。开发模式下使用 Ctrl+C 结束 desko dev 也会触发这种提示。';
}

const log = (msg: string) => writeLog(msg, 'info', true);

async function showCrashNotice(text: string): Promise<void> {
  await alertModal({ title: '检测到上次崩溃', text, tone: 'warning', okLabel: '我知道了' });
}

export async function runCrashRecovery(): Promise<void> {
  let report: AbnormalExitReportResult;
  try {
    report = await getAbnormalExitReport();
  } catch (error) {
    // Not knowing is no crash: log it and let the next start ask again.
    void log(`[Crash Recovery] 读取异常退出记录失败 error=${String(error)}`);
    return;
  }
  if (report.has_abnormal_exit !== true && report.has_crash_evidence !== true) {
    return;
  }
  const detectedAt = report.report?.detected_at || kUnknownTime;
  const lastRunningAt = report.report?.previous_state?.updated_at || kUnknownTime;
  const detail = recoveryDetail(report);
  const flags = (value: boolean | undefined) => String(value === true);
  void log(
    `[Crash Recovery] 检测到恢复事件，detected_at=${detectedAt}, last_running_at=${lastRunningAt}, ` +
      `has_dump=${flags(report.has_dump)}, has_panic=${flags(report.has_panic)}, ` +
      `has_crash_evidence=${flags(report.has_crash_evidence)}`,
  );
  const times = [`异常检测时间：${detectedAt}`, `上次运行状态更新时间：${lastRunningAt}`];

  if (report.has_crash_evidence !== true) {
    void log(
      `[Crash Recovery] 判定为未正常退出，跳过崩溃自动上传 reason=${report.report?.reason || '-'}`,
    );
    await alertModal({
      title: '检测到上次未正常退出',
      tone: 'warning',
      okLabel: '我知道了',
      text: [
        '检测到软件上次未正常退出。',
        '',
        detail,
        '',
        '这类情况通常不是“真正崩溃”。如果你是在开发模式下通过 Ctrl+C 结束 desko dev，也会出现这个提示。',
        '',
        ...times,
      ].join('\n'),
    });
    await clearAbnormalExitReport().catch(() => undefined);
    return;
  }

  void log(
    `[Crash Recovery] 开始自动上传崩溃日志 has_dump=${flags(report.has_dump)} ` +
      `has_panic=${flags(report.has_panic)} report_path=${report.report_path || '-'}`,
  );
  let result;
  try {
    result = await autoUploadCrashLogs();
    await clearAbnormalExitReport();
  } catch (error) {
    const text = String(error);
    void log(`[Crash Recovery] 崩溃日志自动上传失败 error=${text}`);
    await showCrashNotice(
      [
        '检测到软件上次可能发生崩溃。',
        '',
        `已尝试自动上传崩溃日志，但本次上传失败：${text}`,
        '下次启动仍会继续重试，请将当前日志发给开发或测试同学协助排查。',
      ].join('\n'),
    );
    return;
  }
  void log(
    `[Crash Recovery] 崩溃日志自动上传成功 feedbackId=${result.feedback_id} fileName=${result.file_name || '-'}`,
  );
  await showCrashNotice(
    [
      '检测到软件上次可能发生崩溃。',
      '',
      detail,
      '',
      `系统已自动上传崩溃日志，反馈ID：${result.feedback_id}`,
      `文件名：${result.file_name || '未知'}`,
      '',
      ...times,
    ].join('\n'),
  );
}
