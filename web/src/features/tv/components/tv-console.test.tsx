import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { TVConsole } from '@/features/tv/components/tv-console';
import { modalStore, toastStore } from '@/lib/ui/notify';
import { Overlays } from '@/lib/ui/overlays';
import { type FakeBridge, installFakeBridge } from '@/testing/fake-bridge';

const kTarget = '192.168.1.50:5555';
const psLine = (name: string) => `u0_a1 100 1 1000 100 SyS_epoll_wait 0 S ${name}`;

// A television at kTarget with two user apps (one running, seen only by plain "ps") and 120
// system packages; `adb` overrides the answers of single adb command lines.
function television(adb: Record<string, () => unknown> = {}): FakeBridge {
  const system = Array.from({ length: 120 }, (_, i) => `package:com.sys.app${i}`).join('\n');
  const answers: Record<string, () => unknown> = {
    [`-s ${kTarget} shell ps -A`]: () => 'USER PID\nroot 1\n',
    [`-s ${kTarget} shell ps`]: () =>
      ['USER PID PPID VSZ RSS WCHAN ADDR S NAME', psLine('com.example.player'), '', '', ''].join(
        '\n',
      ),
    [`-s ${kTarget} shell pm list packages -3`]: () =>
      'package:com.example.player\npackage:com.android.settings\n',
    [`-s ${kTarget} shell pm list packages -s`]: () => `${system}\n`,
    ...adb,
  };
  return installFakeBridge()
    .answer('connect_adb', `connected to ${kTarget}\n`)
    .answer('get_device_details', {
      model: 'MiBox S',
      android_version: '9',
      storage_used: '12.5G',
      storage_total: '25G',
    })
    .answer('scan_local_network', [])
    .answer('plugin:path|download_dir', '/home/u/Downloads')
    .handle('execute_adb_command', (args) => {
      const line = (args.args as string[]).join(' ');
      const answer = answers[line];
      if (answer === undefined) {
        throw `unexpected adb ${line}`;
      }
      return answer();
    });
}

function renderConsole() {
  return render(
    <>
      <TVConsole />
      <Overlays />
    </>,
  );
}

async function connectedConsole(bridge: FakeBridge) {
  window.localStorage.setItem('tv_last_device', JSON.stringify({ ip: '192.168.1.50', port: 5555 }));
  renderConsole();
  await screen.findByText(`已连接到 ${kTarget}`);
  return bridge;
}

const section = (name: string) => fireEvent.click(screen.getByRole('button', { name }));

beforeEach(() => {
  window.localStorage.clear();
  toastStore.set([]);
  modalStore.set([]);
});
afterEach(() => vi.useRealTimers());

describe('connecting', () => {
  it('connects to the stored last device at start and shows its details', async () => {
    const bridge = await connectedConsole(television());
    expect(document.title).toBe('Velmora投屏');
    expect(bridge.callsOf('connect_adb')).toEqual([{ ip: '192.168.1.50', port: 5555 }]);
    expect(bridge.callsOf('get_device_details')).toEqual([{ ip: '192.168.1.50', port: 5555 }]);
    expect(screen.getByText('已连接')).toBeInTheDocument();
    expect(screen.getByText('MiBox S')).toBeInTheDocument();
    section('设备信息');
    expect(screen.getByRole('meter', { name: '存储使用率' })).toHaveAttribute(
      'aria-valuetext',
      '50.0%',
    );
  });

  it('with automatic connection off only fills the manual fields', async () => {
    const bridge = television();
    window.localStorage.setItem('tv_last_device', '{"ip":"192.168.1.50","port":5556}');
    window.localStorage.setItem('tv_auto_connect', 'false');
    renderConsole();
    section('立即连接设备');
    const fields = ['IP 第1段', 'IP 第2段', 'IP 第3段', 'IP 第4段', '端口'].map(
      (name) => (screen.getByRole('textbox', { name }) as HTMLInputElement).value,
    );
    expect(fields).toEqual(['192', '168', '1', '50', '5556']);
    await screen.findByText('未扫描到设备，请尝试手动连接');
    expect(bridge.callsOf('connect_adb')).toEqual([]);
  });

  it('a second press cancels the attempt and its late answer changes nothing', async () => {
    let answer: (text: string) => void = () => undefined;
    const bridge = television().handle(
      'connect_adb',
      () => new Promise((resolve) => (answer = resolve)),
    );
    renderConsole();
    section('立即连接设备');
    fireEvent.change(screen.getByRole('textbox', { name: 'IP 第3段' }), { target: { value: '1' } });
    fireEvent.change(screen.getByRole('textbox', { name: 'IP 第4段' }), {
      target: { value: '50' },
    });
    fireEvent.change(screen.getByRole('textbox', { name: '端口' }), { target: { value: 'ab' } });
    const button = screen.getByRole('button', { name: '手动连接' });
    fireEvent.click(button);
    await waitFor(() => expect(button).toHaveTextContent('连接中'));
    fireEvent.mouseEnter(button);
    expect(button).toHaveTextContent('停止');
    fireEvent.click(button);
    await screen.findByText('已取消连接');
    expect(button).toHaveTextContent('连接');
    await act(async () => answer(`connected to ${kTarget}`));
    expect(screen.queryByText(/^已连接到/)).toBeNull();
    expect(screen.getByText('未连接设备')).toBeInTheDocument();
    expect(bridge.callsOf('connect_adb')).toEqual([{ ip: '192.168.1.50', port: 5555 }]);
    expect(bridge.callsOf('get_device_details')).toEqual([]);
  });

  it('a late answer of a replaced attempt leaves the current one running', async () => {
    const answers = new Map<string, (text: string) => void>();
    const bridge = television()
      .answer('scan_local_network', [{ ip: '192.168.1.60', port: 5555, name: null, model: null }])
      .handle(
        'connect_adb',
        (args) => new Promise((resolve) => answers.set(String(args.ip), resolve)),
      );
    window.localStorage.setItem('tv_last_device', '{"ip":"192.168.1.50","port":5555}');
    window.localStorage.setItem('tv_auto_connect', 'false');
    renderConsole();
    section('立即连接设备');
    fireEvent.click(screen.getByRole('button', { name: '手动连接' }));
    const row = await screen.findByRole('button', { name: '连接 192.168.1.60:5555' });
    fireEvent.click(row);
    await screen.findByText('已取消连接');
    await waitFor(() => expect(row).toHaveTextContent('连接中'));
    await act(async () => answers.get('192.168.1.50')!('connected to 192.168.1.50:5555'));
    expect(row).toHaveTextContent('连接中');
    expect(screen.queryByText(/^已连接到/)).toBeNull();
    await act(async () => answers.get('192.168.1.60')!('connected to 192.168.1.60:5555'));
    await screen.findByText('已连接到 192.168.1.60:5555');
    expect(bridge.callsOf('get_device_details')).toEqual([{ ip: '192.168.1.60', port: 5555 }]);
  });

  it('an empty segment is refused before anything starts', async () => {
    const bridge = television();
    renderConsole();
    section('立即连接设备');
    fireEvent.change(screen.getByRole('textbox', { name: 'IP 第2段' }), { target: { value: '' } });
    fireEvent.click(screen.getByRole('button', { name: '手动连接' }));
    await screen.findByText('请填写完整的 IP 地址');
    expect(bridge.callsOf('connect_adb')).toEqual([]);
  });

  it('a silent television fails after 15 s with the time-out text', async () => {
    vi.useFakeTimers();
    television().handle('connect_adb', () => new Promise(() => undefined));
    window.localStorage.setItem(
      'tv_last_device',
      JSON.stringify({ ip: '192.168.1.50', port: 5555 }),
    );
    renderConsole();
    await act(async () => vi.advanceTimersByTime(14_900));
    expect(screen.queryByText(/^连接失败/)).toBeNull();
    await act(async () => vi.advanceTimersByTime(100));
    expect(screen.getByText('连接失败: 连接超时 (15s)')).toBeInTheDocument();
  });

  it('shows the back end failure text', async () => {
    television().fail('connect_adb', '重启ADB服务后仍无法通信');
    window.localStorage.setItem(
      'tv_last_device',
      JSON.stringify({ ip: '192.168.1.50', port: 5555 }),
    );
    renderConsole();
    await screen.findByText('连接失败: 重启ADB服务后仍无法通信');
  });

  it('lists scanned devices, the last one first with its tag, and filters them', async () => {
    const bridge = await connectedConsole(television());
    bridge.answer('scan_local_network', [
      { ip: '192.168.1.60', port: 5555, name: null, model: null },
      { ip: '192.168.1.50', port: 5555, name: null, model: 'MiBox S' },
    ]);
    fireEvent.click(screen.getByRole('button', { name: /点击切换设备/ }));
    const list = await screen.findByRole('list', { name: '可用设备' });
    const rows = within(list).getAllByRole('listitem');
    expect(rows.map((row) => row.textContent)).toEqual([
      expect.stringMatching(/^Android Device \(192\.168\.1\.50\)上次连接192\.168\.1\.50 • MiBox S/),
      expect.stringMatching(/^Android Device \(192\.168\.1\.60\)192\.168\.1\.60连接$/),
    ]);
    fireEvent.change(screen.getByPlaceholderText('搜索设备名称、IP地址或型号...'), {
      target: { value: 'nothing' },
    });
    expect(screen.getByText('没有找到匹配的设备')).toBeInTheDocument();
  });

  it('disconnects after confirmation and empties the app list', async () => {
    const bridge = await connectedConsole(
      television({ [`disconnect ${kTarget}`]: () => 'disconnected' }),
    );
    fireEvent.click(screen.getByRole('button', { name: '断开连接' }));
    fireEvent.click(await screen.findByRole('button', { name: '断开' }));
    await screen.findByText('已断开连接');
    expect(screen.getByText('欢迎使用电视控制台')).toBeInTheDocument();
    expect(bridge.callsOf('execute_adb_command').at(-1)).toEqual({
      args: ['disconnect', kTarget],
    });
    expect(window.localStorage.getItem('tv_last_device')).toBe('{"ip":"192.168.1.50","port":5555}');
  });
});

describe('apps', () => {
  it('lists running apps first, names them and keeps a rename', async () => {
    await connectedConsole(television());
    section('应用管理');
    const names = () =>
      within(screen.getByRole('list', { name: '应用列表' }))
        .getAllByRole('listitem')
        .map((row) => row.querySelector('.tv-app-name')?.textContent);
    expect(names()).toEqual(['Player', '设置']);
    expect(screen.getByText('运行中')).toBeInTheDocument();
    section('系统应用');
    expect(names()).toHaveLength(50);
    section('用户应用');
    const settings = screen.getByText('设置', { selector: '.tv-app-name' }).closest('li')!;
    fireEvent.click(within(settings).getByRole('button', { name: '重命名' }));
    const input = screen.getByRole('textbox', { name: '新的应用名称' });
    expect(input).toHaveValue('设置');
    fireEvent.change(input, { target: { value: '  ' } });
    fireEvent.click(screen.getByRole('button', { name: '保存' }));
    expect(names()).toEqual(['Player', '设置']);
    fireEvent.click(within(settings).getByRole('button', { name: '重命名' }));
    fireEvent.change(screen.getByRole('textbox', { name: '新的应用名称' }), {
      target: { value: ' 我的设置 ' },
    });
    fireEvent.click(screen.getByRole('button', { name: '保存' }));
    expect(names()).toEqual(['Player', '我的设置']);
    expect(JSON.parse(window.localStorage.getItem('customAppNames')!)).toEqual({
      'com.android.settings': '我的设置',
    });
  });

  it('stops, starts and uninstalls, showing failures', async () => {
    const bridge = await connectedConsole(
      television({
        [`-s ${kTarget} shell am force-stop com.example.player`]: () => '',
        [`-s ${kTarget} shell monkey -p com.example.player -c android.intent.category.LAUNCHER 1`]:
          () => 'Events injected: 1',
        [`-s ${kTarget} uninstall com.android.settings`]: () => {
          throw 'Failure [DELETE_FAILED_INTERNAL_ERROR]';
        },
        [`-s ${kTarget} uninstall com.example.player`]: () => 'Success',
      }),
    );
    section('应用管理');
    const player = () => screen.getByText('Player').closest('li')!;
    fireEvent.click(within(player()).getByRole('button', { name: '强制停止' }));
    await screen.findByText('已停止 Player');
    fireEvent.click(within(player()).getByRole('button', { name: '启动' }));
    await screen.findByText('已启动 Player');
    const settings = screen.getByText('设置', { selector: '.tv-app-name' }).closest('li')!;
    fireEvent.click(within(settings).getByRole('button', { name: '卸载' }));
    const confirm = await screen.findByRole('alertdialog', { name: '卸载应用' });
    expect(confirm).toHaveTextContent('确定要卸载 设置 吗？');
    fireEvent.click(within(confirm).getByRole('button', { name: '卸载' }));
    await screen.findByText('卸载失败: Failure [DELETE_FAILED_INTERNAL_ERROR]');
    fireEvent.click(within(player()).getByRole('button', { name: '卸载' }));
    fireEvent.click(
      within(await screen.findByRole('alertdialog')).getByRole('button', { name: '卸载' }),
    );
    await screen.findByText('应用已卸载');
    expect(screen.queryByText('Player')).toBeNull();
    expect(
      bridge.callsOf('execute_adb_command').map((call) => (call.args as string[])[2]),
    ).toContain('uninstall');
  });
});

describe('installing', () => {
  it('installs what the shell drops when it ends in .apk, any case', async () => {
    const bridge = await connectedConsole(television());
    bridge.answer('install_apk', 'Success');
    section('应用管理');
    act(() => bridge.emit('velmora://drag-enter', { paths: [] }));
    expect(screen.getByText('拖拽APK文件到此处')).toBeInTheDocument();
    act(() => bridge.emit('velmora://drag-drop', { paths: ['/home/u/下载/Movie.APK'] }));
    await screen.findByText('Movie.APK 安装成功');
    expect(bridge.callsOf('install_apk')).toEqual([
      { deviceId: kTarget, apkPath: '/home/u/下载/Movie.APK' },
    ]);
    act(() => bridge.emit('velmora://drag-drop', { paths: ['/home/u/readme.txt'] }));
    await screen.findByText('请拖入有效的 APK 文件');
    expect(bridge.callsOf('install_apk')).toHaveLength(1);
  });

  it('installs the file the dialog picked and shows a refusal', async () => {
    const bridge = await connectedConsole(television());
    bridge
      .answer('plugin:dialog|open', '/home/u/app one.apk')
      .fail('install_apk', 'adb: failed to install: INSTALL_FAILED_OLDER_SDK');
    fireEvent.click(screen.getByRole('button', { name: '选择APK文件' }));
    await screen.findByText('安装失败: adb: failed to install: INSTALL_FAILED_OLDER_SDK');
    expect(bridge.callsOf('plugin:dialog|open')).toEqual([
      { multiple: false, filters: [{ name: 'APK Files', extensions: ['apk'] }] },
    ]);
  });

  it('takes a file dropped on the zone only with its path and an exact ".apk"', async () => {
    const bridge = await connectedConsole(television());
    bridge.answer('install_apk', 'Success');
    const zone = screen.getByTestId('apk-drop-zone');
    const drop = (file: File) => fireEvent.drop(zone, { dataTransfer: { files: [file] } });
    fireEvent.dragEnter(zone);
    fireEvent.dragEnter(zone);
    fireEvent.dragLeave(zone);
    expect(zone).toHaveClass('tv-dragging');
    fireEvent.dragLeave(zone);
    expect(zone).not.toHaveClass('tv-dragging');
    drop(new File(['x'], 'Movie.APK'));
    await screen.findByText('请拖入有效的 APK 文件');
    drop(new File(['x'], 'movie.apk'));
    await screen.findByText('无法获取文件路径 (请尝试重启应用或使用选择按钮)');
    drop(Object.assign(new File(['x'], 'movie.apk'), { path: '/home/u/movie.apk' }));
    await screen.findByText('movie.apk 安装成功');
    expect(bridge.callsOf('install_apk')).toEqual([
      { deviceId: kTarget, apkPath: '/home/u/movie.apk' },
    ]);
  });

  it('asks for a device before installing', async () => {
    const bridge = television();
    renderConsole();
    act(() => bridge.emit('velmora://drag-drop', { paths: ['/home/u/Movie.apk'] }));
    await screen.findByText('请先连接设备');
    expect(bridge.callsOf('install_apk')).toEqual([]);
  });
});

describe('screen', () => {
  it('previews every 2 s, pauses while recording and stops a 10 s recording itself', async () => {
    const bridge = await connectedConsole(television());
    vi.useFakeTimers();
    bridge
      .answer('get_screen_preview', 'data:image/png;base64,iVBORw0KGgo=')
      .answer('start_screen_recording', null)
      .answer('stop_screen_recording', '/home/u/Downloads/Record_20261216_050000.mp4');
    section('屏幕录制');
    await act(async () => undefined);
    expect(bridge.callsOf('get_screen_preview')).toEqual([{ deviceId: kTarget }]);
    await act(async () => vi.advanceTimersByTime(2000));
    expect(bridge.callsOf('get_screen_preview')).toHaveLength(2);
    expect(screen.getByRole('img', { name: '电视屏幕' })).toBeInTheDocument();

    fireEvent.click(screen.getByRole('button', { name: '10秒' }));
    expect(window.localStorage.getItem('record_time_limit')).toBe('10');
    await act(async () => fireEvent.click(screen.getByRole('button', { name: '开始录制' })));
    expect(bridge.callsOf('start_screen_recording')).toEqual([
      { deviceId: kTarget, size: null, bitRate: 6, timeLimit: 10 },
    ]);
    await act(async () => vi.advanceTimersByTime(9000));
    expect(screen.getByRole('timer')).toHaveTextContent('正在录制 00:09');
    expect(bridge.callsOf('get_screen_preview')).toHaveLength(2);
    await act(async () => vi.advanceTimersByTime(1000));
    expect(screen.getByText('已达到录制时长限制 (10秒)，自动停止并保存')).toBeInTheDocument();
    expect(bridge.callsOf('stop_screen_recording')).toEqual([
      { deviceId: kTarget, savePath: '/home/u/Downloads' },
    ]);
    await act(async () => undefined);
    expect(screen.getByText('录制完成')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: '开始录制' })).toBeInTheDocument();
    await act(async () => vi.advanceTimersByTime(3000));
    expect(bridge.callsOf('stop_screen_recording')).toHaveLength(1);
  });

  it('saves screenshots into the picked folder, kept for the next start', async () => {
    const bridge = await connectedConsole(television());
    bridge
      .answer('get_screen_preview', 'data:image/png;base64,iVBORw0KGgo=')
      .answer('plugin:dialog|open', '/home/u/Pictures/tv')
      .fail('capture_screenshot', 'Screenshot failed: device offline');
    section('屏幕录制');
    expect(screen.getByRole('textbox', { name: '保存路径' })).toHaveValue('/home/u/Downloads');
    fireEvent.click(screen.getByRole('button', { name: '选择' }));
    await waitFor(() =>
      expect(screen.getByRole('textbox', { name: '保存路径' })).toHaveValue('/home/u/Pictures/tv'),
    );
    expect(window.localStorage.getItem('screen_record_path')).toBe('/home/u/Pictures/tv');
    fireEvent.click(screen.getByRole('button', { name: '截图' }));
    await screen.findByText('截图失败: Screenshot failed: device offline');
    expect(bridge.callsOf('capture_screenshot')).toEqual([
      { deviceId: kTarget, savePath: '/home/u/Pictures/tv' },
    ]);
  });
});
