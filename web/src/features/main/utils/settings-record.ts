// The settings record of store.json: defaults, loading with fallbacks, and the diagnostic
// summary that the settings dialog copies.

import type { DebugDiagnostics } from '@/features/main/types/diagnostics';
import { normaliseProtocol, type MirrorProtocol } from '@/features/main/utils/protocol';
import { normaliseTheme, type ThemeMode } from '@/lib/theme';

export type Settings = {
  themeMode: ThemeMode;
  language: string;
  autoStart: boolean;
  autoConnect: boolean;
  receiveFileTransfers: boolean;
  castReceiverEnabled: boolean;
  castAdapterId: string;
  connectionTimeout: number;
  defaultQuality: string;
  autoFullscreen: boolean;
  hardwareAcceleration: boolean;
  mirrorProtocol: MirrorProtocol;
  notifications: { connection: boolean; casting: boolean; errors: boolean };
  frameRateLimit: string;
  bufferSize: string;
  debugForceHighRiskMac: boolean;
};

export function defaultSettings(isMac: boolean): Settings {
  return {
    themeMode: 'system',
    language: 'zh-CN',
    autoStart: false,
    autoConnect: true,
    receiveFileTransfers: true,
    castReceiverEnabled: true,
    castAdapterId: '',
    connectionTimeout: 10,
    defaultQuality: '1080P',
    autoFullscreen: true,
    hardwareAcceleration: true,
    mirrorProtocol: normaliseProtocol(undefined, isMac),
    notifications: { connection: true, casting: true, errors: true },
    frameRateLimit: '60',
    bufferSize: 'medium',
    debugForceHighRiskMac: false,
  };
}

type Saved = Partial<Record<keyof Settings, unknown>>;

const orDefault = <T>(value: unknown, fallback: T, emptyFalls = false): T => {
  if (value === undefined || value === null) {
    return fallback;
  }
  if (emptyFalls && (value === '' || value === 0)) {
    return fallback;
  }
  return value as T;
};

// A saved record merged over the defaults (`saved` null: the first start).
export function loadSettings(options: {
  saved: Saved | null;
  legacyProtocol: unknown;
  backendReceive: boolean;
  autoStart: boolean;
  isMac: boolean;
}): Settings {
  const base = defaultSettings(options.isMac);
  const { saved, isMac } = options;
  if (saved === null) {
    return {
      ...base,
      autoStart: options.autoStart,
      receiveFileTransfers: options.backendReceive,
      mirrorProtocol: normaliseProtocol(options.legacyProtocol, isMac),
    };
  }
  const savedProtocol = saved.mirrorProtocol ?? options.legacyProtocol ?? 'webview_webrtc';
  const notifications = (saved.notifications ?? {}) as Partial<Settings['notifications']>;
  return {
    themeMode: normaliseTheme(orDefault(saved.themeMode, base.themeMode, true)),
    language: orDefault(saved.language, base.language, true),
    autoStart: options.autoStart,
    autoConnect: orDefault(saved.autoConnect, base.autoConnect),
    receiveFileTransfers: orDefault(saved.receiveFileTransfers, options.backendReceive),
    castReceiverEnabled: orDefault(saved.castReceiverEnabled, base.castReceiverEnabled),
    castAdapterId: orDefault(saved.castAdapterId, base.castAdapterId),
    connectionTimeout: orDefault(saved.connectionTimeout, base.connectionTimeout, true),
    defaultQuality: orDefault(saved.defaultQuality, base.defaultQuality, true),
    autoFullscreen: orDefault(saved.autoFullscreen, base.autoFullscreen),
    hardwareAcceleration: orDefault(saved.hardwareAcceleration, base.hardwareAcceleration),
    mirrorProtocol: normaliseProtocol(savedProtocol, isMac),
    notifications: { ...base.notifications, ...notifications },
    frameRateLimit: orDefault(saved.frameRateLimit, base.frameRateLimit, true),
    bufferSize: orDefault(saved.bufferSize, base.bufferSize, true),
    debugForceHighRiskMac: orDefault(saved.debugForceHighRiskMac, base.debugForceHighRiskMac),
  };
}

export function diagnosticSummary(version: string, d: DebugDiagnostics | null): string {
  if (d === null) {
    return '调试信息暂不可用';
  }
  const or = (value: string | null | undefined, fallback = '未知') => value || fallback;
  const yesNo = (flag: boolean | undefined) => (flag === true ? '是' : '否');
  const lines = [
    `版本: ${version ? `v${version}` : '未知'}`,
    `会话 ID: ${or(d.session_id)}`,
    `渠道: ${or(d.channel, 'official')}`,
    `模式: ${or(d.debug_mode, 'release')}`,
    `运行时调试: ${d.runtime_debug_enabled === true ? '开启' : '关闭'}`,
    `构建配置: ${or(d.build_profile)}`,
    `日志级别: ${or(d.log_level)}`,
    `运行状态: ${or(d.runtime_state?.status)}`,
    `异常退出: ${yesNo(d.has_abnormal_exit)}`,
    `Dump: ${yesNo(d.has_dump)}`,
    `日志目录: ${or(d.log_dir)}`,
  ];
  if (d.recent_failure) {
    lines.push(`最近失败: ${d.recent_failure.title}`, `失败详情: ${d.recent_failure.detail}`);
  }
  return lines.join('\n');
}

export const kStoreKeysToClear = [
  'settings',
  'mirror_settings',
  'mirror_protocol',
  'mirror_webrtc_settings',
  'mirror_native_webrtc_settings',
  'mirror_webview_webrtc_settings',
  'mirror_rtsp_settings',
  'last_device',
  'webdav_history',
  'webdav_last_scan',
  'file_transfer_conversations',
  'file_transfer_saved_devices',
  'last_network_adapter_id',
  'last_media_path',
  'sidebar_tabs',
];

export const kLocalStorageKeysToClear = [
  'device_uuid',
  'stable_mac_anchor',
  'tv_auto_connect',
  'tv_last_device',
  'screen_record_path',
  'customAppNames',
  'record_size',
  'record_bitrate',
  'record_time_limit',
  'last_manual_ip',
  'last_manual_name',
  'last_manual_port',
];
