// The start-up summary line of each window: versions, session, paths, addresses and the
// engine, written once into the application log.

import { getDebugDiagnostics } from '@/features/main/api/get-debug-diagnostics';
import type { DebugDiagnostics } from '@/features/main/types/diagnostics';
import { setLogSessionId } from '@/lib/debug-log-store';
import {
  adapterMacs,
  getLocalIpForTarget,
  getLocalMacAddress,
  getNetworkAdapters,
} from '@/lib/network-identity';
import { appVersion, osType, osVersion } from '@/lib/shell';
import { browserEngine, osDisplayName, screenResolution, userAgent } from '@/lib/user-agent';

export type MacPair = { wired: string; wireless: string };

export async function summaryMacs(): Promise<MacPair> {
  try {
    const macs = adapterMacs(await getNetworkAdapters());
    if (macs.wired === undefined && macs.wireless === undefined) {
      const fallback = await getLocalMacAddress();
      return { wired: fallback || '未知', wireless: '未连接' };
    }
    return { wired: macs.wired ?? '未连接', wireless: macs.wireless ?? '未连接' };
  } catch {
    return { wired: '未连接', wireless: '未连接' };
  }
}

export function summaryText(values: {
  version: string;
  diagnostics: DebugDiagnostics | null;
  localIp: string;
  macs: MacPair;
  os: string;
  engine: string;
  screen: string;
}): string {
  const d = values.diagnostics ?? {};
  const yesNo = (flag: boolean | undefined) => (flag === true ? '是' : '否');
  const rule = '='.repeat(50);
  return (
    '\n' +
    [
      rule,
      'Application Started: Velmora投屏Desktop',
      `当前版本: v${values.version}`,
      `会话 ID: ${d.session_id || '未知'}`,
      `当前渠道: ${d.channel || 'official'}`,
      `当前调试模式: ${d.debug_mode || 'release'}`,
      `运行时调试开关: ${d.runtime_debug_enabled === true ? '已开启' : '已关闭'}`,
      `构建配置: ${d.build_profile || 'release'}`,
      `日志级别: ${d.log_level || 'info'}`,
      `日志目录: ${d.log_dir || '未知'}`,
      `资源目录: ${d.resource_dir || '未知'}`,
      `程序路径: ${d.executable_path || '未知'}`,
      `上次异常退出: ${yesNo(d.has_abnormal_exit)}`,
      `是否存在 dump: ${yesNo(d.has_dump)}`,
      `本机 IP 地址: ${values.localIp}`,
      `MAC 地址 (有线): ${values.macs.wired}`,
      `MAC 地址 (无线): ${values.macs.wireless}`,
      `操作系统: ${values.os}`,
      `浏览器内核: ${values.engine}`,
      `屏幕分辨率: ${values.screen}`,
      '系统语言: zh-CN',
      rule,
    ].join('\n')
  );
}

export async function buildStartupSummary(): Promise<string> {
  const diagnostics = await getDebugDiagnostics().catch(() => null);
  setLogSessionId(diagnostics?.session_id ?? '');
  const localIp = await getLocalIpForTarget(null).catch(() => '未知');
  const macs = await summaryMacs();
  const version = await appVersion();
  const os = osDisplayName(await osType(), await osVersion());
  return summaryText({
    version,
    diagnostics,
    localIp,
    macs,
    os,
    engine: browserEngine(userAgent()),
    screen: screenResolution(),
  });
}
