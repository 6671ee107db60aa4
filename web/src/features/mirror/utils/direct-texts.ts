// The direct panel's choices (value, label, description) and tips, as the user reads them.

import type {
  CaptureMode,
  DirectEncoder,
  FitMode,
  MirrorMode,
} from '@/features/mirror/types/settings';

export type Choice<V> = { value: V; label: string; description: string };

export const choice = <V>(value: V, label: string, description: string): Choice<V> => ({
  value,
  label,
  description,
});

export const kModeChoices: Choice<MirrorMode>[] = [
  choice('movie', '影视', '连续流畅优先，适合观看视频'),
  choice('game', '游戏', '低延迟优先，适合高帧率游戏'),
  choice('office', '办公', '流畅清晰优先，适合文档演示'),
  choice('custom', '自定义', '全部参数可调'),
];

export const kFitChoices: Choice<FitMode>[] = [
  choice('contain', '等比拉伸', '保持比例缩放到可见区域内，可能有黑边，不会变形'),
  choice('cover', '裁切铺满', '等比铺满，自动裁掉两侧或上下，不变形'),
  choice('fill', '全屏拉伸', '强制拉伸到全屏，可能变形，但没有黑边'),
];

export const kCaptureChoices: Choice<CaptureMode>[] = [
  choice('auto', '兼容模式', '强制 GDI + x264，优先保证稳定（推荐）'),
  choice('d3d11', 'D3D11 采集', '性能更高，支持窗口镜像，但部分机器不兼容'),
];

export const kEncoderChoices: Choice<DirectEncoder>[] = [
  choice('mfh264enc', '硬编 (Media Foundation)', '占用较低，仅建议在稳定机器上使用'),
  choice('x264enc', '软编 (x264)', 'CPU 软编，兼容性最强，占用较高'),
];

export const kResolutionChoices: Choice<string>[] = [
  choice('3840x2160', '4K (2160P)', '原生画质 (建议16:9窗口)'),
  choice('1920x1080', '1080P', '超清'),
  choice('1280x720', '720P', '高清'),
  choice('854x480', '480P', '流畅'),
];

export const kFpsChoices: Choice<number>[] = [
  choice(60, '60 FPS', '流畅 (仅部分设备支持)'),
  choice(30, '30 FPS', '标准'),
  choice(25, '25 FPS', '更省码率，适合影视/办公'),
  choice(24, '24 FPS', '电影感，适合影视内容'),
  choice(20, '20 FPS', '低带宽兜底，优先保清晰度'),
];

export const kBitrateChoices: Choice<number>[] = [
  choice(50000, '50 Mbps', '4K 高质量 / 本地有线优先'),
  choice(30000, '30 Mbps', '影院增强 (需稳定高速网络)'),
  choice(20000, '20 Mbps', '超清 (建议有线或5G Wi-Fi)'),
  choice(15000, '15 Mbps', '高质量'),
  choice(12000, '12 Mbps', '增强'),
  choice(10000, '10 Mbps', '高清 (推荐)'),
  choice(8000, '8 Mbps', '标准 / 办公推荐'),
  choice(5000, '5 Mbps', '流畅'),
  choice(2000, '2 Mbps', '低码率测试 / 优先保连续性'),
  choice(1000, '1 Mbps', '极限低码率测试'),
];

export const kTips = [
  '• 点击上方按钮选择您想要分享的内容（整个屏幕或单个应用窗口）',
  '• 支持选择应用窗口进行投屏，保护隐私且不干扰其他操作',
  '• 投屏过程中可以随时停止投屏并重新选择共享内容',
  '• 建议在稳定的有线或5G Wi-Fi环境下使用以获得最佳原生直投体验',
  '• 若电视端未自动拉起，可在推流中点击“重新拉起”',
  '• 如遇投屏异常，可在设置里切换镜像协议后重试',
  '• 如果一直连接不成功，可尝试关闭防火墙后重试',
];
