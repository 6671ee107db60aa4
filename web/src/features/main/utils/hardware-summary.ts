// The summary rows of the hardware diagnostics dialog, read from the report's loose JSON.

type Loose = Record<string, unknown>;

const obj = (value: unknown): Loose =>
  value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as Loose) : {};
const text = (value: unknown): string =>
  value === undefined || value === null ? '' : String(value);
const join = (parts: string[], fallback: string) => {
  const kept = parts.filter((part) => part !== '');
  return kept.length === 0 ? fallback : kept.join(' / ');
};

export type SummaryRow = { label: string; value: string };

export function hardwareSummary(report: unknown): SummaryRow[] {
  const root = obj(report);
  const webrtc = obj(root.native_webrtc);
  const recommendation = obj(webrtc.effective_recommendation);
  const riskFlags = obj(recommendation.risk_flags);
  const features = obj(obj(root.gstreamer).features);
  const encoder = text(recommendation.preferred_encoder_override);

  const strategy = join(
    [
      text(recommendation.strategy_id) || 'default',
      recommendation.capture_backend ? `后端 ${text(recommendation.capture_backend)}` : '',
      encoder ? `编码 ${encoder}` : '编码 auto',
      recommendation.audio_enabled_override === false ? '音频关闭' : '',
    ],
    '-',
  );
  const risk = join(
    [
      text(recommendation.risk_level) || 'unknown',
      riskFlags.has_intel_gpu ? 'Intel GPU' : '',
      riskFlags.has_virtual_display_driver ? '虚拟显示驱动' : '',
    ],
    '-',
  );
  const plugins = (
    [
      ['GDI ', 'gdiscreencapsrc'],
      ['D3D11 ', 'd3d11screencapturesrc'],
      ['WebRTC ', 'webrtcbin'],
      ['x264 ', 'x264enc'],
      ['MF ', 'mfh264enc'],
      ['WASAPI ', 'wasapisrc'],
    ] as const
  )
    .map(([label, key]) => `${label}${features[key] === true ? '是' : '否'}`)
    .join(' / ');
  const gpuInfo = obj(root.host_fingerprint).gpu_info;
  const gpus = (Array.isArray(gpuInfo) ? gpuInfo : gpuInfo ? [gpuInfo] : []).map((gpu) => {
    const entry = obj(gpu);
    const name = text(entry.Name) || text(entry.VideoProcessor) || '未知显卡';
    return join([name, entry.DriverVersion ? `驱动 ${text(entry.DriverVersion)}` : ''], '');
  });
  const monitorsValue = obj(root.monitor_inventory).monitors;
  const monitors = (Array.isArray(monitorsValue) ? monitorsValue : []).map((monitor) => {
    const m = obj(monitor);
    const or = (value: unknown) => (value === undefined || value === null ? '?' : text(value));
    return `#${or(m.index)} ${or(m.width)}x${or(m.height)}`;
  });
  const network = obj(root.network);
  const adaptersValue = network.adapters;
  const adapters = (Array.isArray(adaptersValue) ? adaptersValue : []).slice(0, 3).map((item) => {
    const a = obj(item);
    return join([text(a.name) || text(a.id) || '适配器', text(a.ip) || text(a.local_ip)], '');
  });
  return [
    { label: '兼容策略', value: strategy },
    { label: '风险等级', value: risk },
    { label: '兼容原因', value: text(recommendation.reason) || '-' },
    { label: '关键插件', value: plugins },
    { label: '显卡', value: join(gpus, '暂无') },
    { label: '显示器', value: join(monitors, '暂无') },
    {
      label: '网络',
      value: adapters.length > 0 ? adapters.join(' / ') : text(network.local_ip) || '暂无',
    },
  ];
}
