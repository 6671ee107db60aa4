import { fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { StartFailureDialog } from '@/features/mirror/components/start-failure-dialog';
import {
  explainDirectFailure,
  failureDialogStore,
  reportMirrorFailure,
  resetReportedFailuresForTests,
  showDirectStartFailure,
  type FailureReport,
} from '@/features/mirror/explanations';
import { resetMirrorLogForTests } from '@/features/mirror/mirror-log';
import { patchMirror, resetMirrorStoreForTests } from '@/features/mirror/store';
import { toastStore } from '@/lib/ui/notify';
import { installFakeBridge, type FakeBridge } from '@/testing/fake-bridge';

let bridge: FakeBridge;

beforeEach(() => {
  resetMirrorStoreForTests();
  resetMirrorLogForTests();
  resetReportedFailuresForTests();
  failureDialogStore.set(null);
  toastStore.set([]);
  bridge = installFakeBridge()
    .answer('log_message', null)
    .answer('auto_upload_mirror_failure_logs', { skipped: false, feedback_id: 9, file_name: 'f' });
});

afterEach(() => {
  vi.unstubAllGlobals();
});

const uploads = () => bridge.callsOf('auto_upload_mirror_failure_logs').map((a) => a.context);
const logged = () => bridge.callsOf('log_message').map((a) => String(a.msg));
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('explaining a failed direct start', () => {
  // Each detail names the row whose reason it must get: the order decides the overlaps.
  it.each([
    ['direct_start_timeout', 'anything', '等待 29 秒仍未完成启动，电视端可能没有响应。'],
    ['x', 'Direct start timed out after 26000ms (host 1.2.3.4)', '投屏启动超时：'],
    ['x', 'no element mfh264enc, then x264enc failed too', '当前显卡的硬件编码器不可用'],
    ['x', 'no element x264enc', '软件编码组件缺失'],
    ['x', 'd3d11download not linked', 'D3D11 硬件采集不可用'],
    ['x', 'no gdiscreencapsrc', '兼容模式所需的采集组件缺失'],
    ['x', 'Failed to start pipeline', '屏幕采集启动失败'],
    ['x', 'Failed to parse pipeline: no element', '投屏管线构建失败'],
    ['x', 'Failed to spawn ABR monitor: thread', '投屏管线内部初始化异常。'],
    ['x', 'Unsupported Direct encoder: foo', '投屏参数不被支持'],
    ['x', 'Unable to enumerate monitors for window capture: x', '所选的窗口源已失效'],
    [
      'x',
      'Negotiation timed out after 3 attempts: TV rejected (surface_not_ready)',
      '电视端投屏画面还没准备好',
    ],
    [
      'x',
      'Negotiation timed out after 3 attempts: TV rejected (busy)',
      '电视端拒绝了本次投屏请求。',
    ],
    ['x', 'Missing ports in response', '电视端返回的投屏信息不完整。'],
    [
      'x',
      'Negotiation timed out after 2 attempts: TCP connected but TV did not respond to HTTP',
      '已经连上电视，但电视端的投屏服务没有响应。',
    ],
    [
      'x',
      'Negotiation timed out after 3 attempts: TV unreachable, no TCP response (ports 27181, 27180)',
      '找不到电视：',
    ],
    ['x', 'Negotiation timed out after 3 attempts: failed to connect to TV', '无法连接到电视。'],
    ['x', 'Negotiation timed out after 3 attempts: something', '连接不上电视端的投屏服务。'],
    ['x', 'bad luck', '投屏启动过程中出现未预期的错误。'],
  ])('%s / %j', (code, detail, reason) => {
    expect(explainDirectFailure(code, detail, 29000).reason.startsWith(reason)).toBe(true);
  });
});

describe('the failure dialog', () => {
  const failure = {
    stage: 'negotiate',
    reason: 'direct_negotiation_failed',
    detail: 'Negotiation timed out after 3 attempts: TV rejected (busy)',
    address: '192.168.1.50',
    sourceId: 'monitor-0',
  };

  beforeEach(() => {
    patchMirror({
      appVersion: '1.5.663',
      connectedDevice: {
        id: 'remote-192.168.1.50:5990',
        name: '客厅电视',
        ip: '192.168.1.50:5990',
        model: '',
        status: 'online',
        deviceId: null,
        raw: {},
      },
    });
  });

  it('explains, reports once and offers the detail box with its copy button', async () => {
    const writeText = vi.fn(() => Promise.resolve());
    vi.stubGlobal('navigator', { clipboard: { writeText } });
    showDirectStartFailure(failure);
    render(<StartFailureDialog />);
    expect(failureDialogStore.get()?.text).toBe(
      '投屏没有成功启动。\n\n原因：电视端拒绝了本次投屏请求。\n\n建议：电视可能正在投屏或被其它应用占用，请退出电视上的投屏应用后重新投屏。',
    );
    expect(screen.getByRole('alertdialog', { name: 'Direct 投屏启动失败' })).toHaveTextContent(
      '原因：电视端拒绝了本次投屏请求。',
    );
    expect(logged()[0]).toBe(
      '[Direct][启动失败] stage=negotiate reason=direct_negotiation_failed detail=Negotiation timed out after 3 attempts: TV rejected (busy) hint=电视端拒绝了本次投屏请求。',
    );
    expect(uploads()).toMatchObject([
      {
        protocol: 'direct',
        transport: 'tcp',
        stage: 'negotiate',
        reason: 'direct_negotiation_failed',
        device_name: '客厅电视',
        device_ip: '192.168.1.50:5990',
        source_id: 'monitor-0',
      },
    ]);
    const context = uploads()[0] as { attempt_id: string; triggered_at: string };
    expect(context.attempt_id).toMatch(/^direct:192\.168\.1\.50:\d+$/);
    expect(context.triggered_at).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);

    fireEvent.click(screen.getByRole('button', { name: '详细错误' }));
    const box = screen.getByRole('dialog', { name: '错误详情' });
    const lines = box.querySelector('pre')!.textContent!.split('\n');
    expect(lines[0]).toBe('【Direct 投屏启动失败】');
    expect(lines[1]).toMatch(/^时间：/);
    expect(lines.slice(2)).toEqual([
      '软件版本：v1.5.663',
      '失败阶段：negotiate',
      '错误标识：direct_negotiation_failed',
      '现象：电视端拒绝了本次投屏请求。',
      '设备：客厅电视 192.168.1.50',
      '投屏源：monitor-0',
      '',
      '原始错误：Negotiation timed out after 3 attempts: TV rejected (busy)',
    ]);
    fireEvent.click(screen.getByRole('button', { name: '一键复制' }));
    await settle();
    expect(writeText).toHaveBeenCalledWith(lines.join('\n'));
    expect(toastStore.get().map((t) => t.text)).toEqual(['错误详情已复制，可直接发给客服']);
    fireEvent.click(screen.getByRole('button', { name: '关闭' }));
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it.each([
    ['the front-end timeout', { reason: 'direct_start_timeout' }],
    ['an empty detail', { detail: '' }],
  ])('%s offers no detail', (_name, change) => {
    showDirectStartFailure({ ...failure, ...change });
    render(<StartFailureDialog />);
    expect(screen.queryByRole('button', { name: '详细错误' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: '我知道了' }));
    expect(screen.queryByRole('alertdialog')).toBeNull();
  });

  it('a refused copy says so', async () => {
    vi.stubGlobal('navigator', { clipboard: { writeText: () => Promise.reject(new Error('no')) } });
    showDirectStartFailure(failure);
    render(<StartFailureDialog />);
    fireEvent.click(screen.getByRole('button', { name: '详细错误' }));
    fireEvent.click(screen.getByRole('button', { name: '一键复制' }));
    await settle();
    expect(toastStore.get().map((t) => t.text)).toEqual(['复制失败，请手动选中文本复制']);
  });
});

describe('automatic upload', () => {
  const report = (n: number, extra: Partial<FailureReport> = {}): FailureReport => ({
    protocol: 'webrtc',
    transport: 'webview',
    stage: 'signaling_server',
    reason: 'start_signaling_server_failed',
    error: 'bind failed',
    attempt_id: `webview:room:${n}`,
    device_name: '',
    device_ip: null,
    source_id: '',
    ...extra,
  });

  it('uploads an attempt once and completes its context', async () => {
    reportMirrorFailure(report(1));
    reportMirrorFailure(report(1));
    reportMirrorFailure(report(1, { reason: 'other' }));
    await settle();
    expect(uploads()).toMatchObject([
      { attempt_id: 'webview:room:1', device_name: null, source_id: null },
      { attempt_id: 'webview:room:1', reason: 'other' },
    ]);
    expect(logged()).toContain(
      '[反馈][自动上传] 检测到镜像启动失败，准备上传日志 protocol=webrtc transport=webview stage=signaling_server',
    );
    expect(logged()).toContain('[反馈][自动上传] 上传成功，feedbackId=9 fileName=f');
  });

  it('without an attempt id the key is protocol, transport and stage', async () => {
    reportMirrorFailure(report(0, { attempt_id: '', transport: '' }));
    reportMirrorFailure(report(0, { attempt_id: null, transport: null }));
    await settle();
    expect(uploads()).toMatchObject([{ attempt_id: null, transport: null }]);
  });

  it('remembers the last 50 failures only', async () => {
    for (let n = 1; n <= 50; n += 1) {
      reportMirrorFailure(report(n));
    }
    reportMirrorFailure(report(50));
    expect(uploads().length).toBe(50);
    reportMirrorFailure(report(51));
    reportMirrorFailure(report(2));
    expect(uploads().length).toBe(51);
    reportMirrorFailure(report(1));
    expect(uploads().length).toBe(52);
  });

  it.each([
    [{ skipped: true }, '[反馈][自动上传] 该失败刚刚已上传过，本次跳过'],
    [{ skipped: false, feedback_id: 3 }, '[反馈][自动上传] 上传成功，feedbackId=3 fileName=-'],
    [null, '[反馈][自动上传] 上传失败: 当前已有日志上传任务进行中'],
  ])('the answer %j is logged', async (answer, line) => {
    if (answer === null) {
      bridge.fail('auto_upload_mirror_failure_logs', '当前已有日志上传任务进行中');
    } else {
      bridge.answer('auto_upload_mirror_failure_logs', answer);
    }
    reportMirrorFailure(report(7));
    await settle();
    expect(logged()).toContain(line);
  });
});
