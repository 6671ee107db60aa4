// The macOS sound of the in-page sender: the system's sound comes through the BlackHole
// virtual input, which the driver check installs and the user routes the output to.

import {
  checkAndInstallAudioDriver,
  checkBlackholeDriverInstalled,
  checkIsBlackholeDefaultOutput,
} from '@/features/mirror/api/audio-driver';
import { mirrorLog } from '@/features/mirror/mirror-log';
import { alertModal, toast } from '@/lib/ui/notify';

const kNoLabelsText =
  '当前没有读取到音频设备名称，通常是未授予“麦克风”权限。请到 系统设置 -> 隐私与安全性 -> 麦克风，允许本应用后重试。';

async function driverReady(): Promise<boolean> {
  mirrorLog('[Audio] 检测 macOS 音频驱动...');
  try {
    await checkAndInstallAudioDriver();
    mirrorLog('[Audio] 驱动检查通过');
    return true;
  } catch (error) {
    const text = String(error);
    mirrorLog(`[Audio Error] 驱动安装失败: ${text}`);
    if (text.includes('reboot macOS')) {
      await alertModal({
        title: '需要重启系统',
        text: '驱动文件已存在，但系统仍未加载 BlackHole 设备。请重启 Mac 后重试。',
        okLabel: '我知道了',
      });
    } else if (text.includes('cancelled')) {
      toast('warning', '您取消了音频组件安装，投屏将无声音');
    } else {
      toast('warning', '音频组件安装失败，请查看日志');
    }
    return false;
  }
}

async function warmUpLabels(): Promise<void> {
  const probe = await navigator.mediaDevices.getUserMedia({ audio: true });
  probe.getTracks().forEach((track) => track.stop());
  mirrorLog('[Audio] 设备列表预热成功');
}

// Adds the BlackHole input's track to `stream` when it can.
export async function macAudio(stream: MediaStream): Promise<void> {
  if (!(await driverReady())) {
    return;
  }
  try {
    await warmUpLabels();
  } catch (error) {
    mirrorLog(`[Audio Error] 音频采集失败: ${String(error)}`);
  }
  const inputs = (await navigator.mediaDevices.enumerateDevices()).filter(
    (device) => device.kind === 'audioinput',
  );
  for (const input of inputs) {
    mirrorLog(`[AudioDevice] Found: "${input.label}"`);
  }
  const blackHole = inputs.find((input) => input.label.includes('BlackHole'));
  if (blackHole === undefined) {
    if (inputs.every((input) => input.label === '')) {
      mirrorLog('[Audio Warning] 音频输入设备无标签，可能未授予麦克风权限');
      await alertModal({ title: '需要麦克风权限', text: kNoLabelsText, okLabel: '我知道了' });
    } else if ((await checkBlackholeDriverInstalled()) === true) {
      mirrorLog('[Audio Warning] 驱动已安装但仍未识别到 BlackHole 设备');
      await alertModal({
        title: '未识别到 BlackHole',
        text: '已检测到驱动文件，但未识别到 BlackHole 设备。请在“音频 MIDI 设置”确认 BlackHole 2ch 存在，并重新打开应用。',
        okLabel: '我知道了',
      });
    } else {
      mirrorLog('[Audio Warning] BlackHole 驱动未安装成功');
      await alertModal({
        title: '安装未完成',
        text: '未检测到 BlackHole 驱动，请重新安装并完成系统授权。',
        okLabel: '我知道了',
      });
    }
    return;
  }
  mirrorLog(`[Audio] 找到虚拟音频设备: ${blackHole.label}`);
  if ((await checkIsBlackholeDefaultOutput()) === true) {
    mirrorLog('[Audio] 检测到 BlackHole 已设为系统默认输出，跳过设置引导');
  } else {
    await alertModal({
      title: '音频设置',
      text: '请在 系统设置 -> 声音 -> 输出 中选择 BlackHole 2ch（或包含它的多输出设备），以便投送电脑声音。',
      okLabel: '我知道了',
    });
  }
  mirrorLog('[Audio] 正在获取音频流...');
  try {
    const sound = await navigator.mediaDevices.getUserMedia({
      audio: {
        deviceId: { exact: blackHole.deviceId },
        echoCancellation: false,
        noiseSuppression: false,
        autoGainControl: false,
        latency: 0,
      } as MediaTrackConstraints,
    });
    const track = sound.getAudioTracks()[0];
    if (track !== undefined) {
      stream.addTrack(track);
    }
    mirrorLog(`[Audio] 获取音频轨道成功: ${blackHole.label}`);
  } catch (error) {
    mirrorLog(`[Audio Error] 音频采集失败: ${String(error)}`);
  }
}
