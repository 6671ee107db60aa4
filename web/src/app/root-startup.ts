// The root's start-up, once per window: theme, abnormal-exit recovery (main window only),
// start-up summary, usage reports, and the listeners of the menu, the tray and focus changes.

import { runCrashRecovery } from '@/features/main/utils/crash-recovery';
import { buildStartupSummary } from '@/features/main/utils/startup-summary';
import { listen } from '@/lib/bridge';
import { writeLog } from '@/lib/log';
import { toggleWebdavMockMode } from '@/lib/mock-mode';
import { appIdentifier, appVersion, osArch, osType, osVersion } from '@/lib/shell';
import { initialiseTheme } from '@/lib/theme';
import { kChannel, track } from '@/lib/tracking';
import { toast } from '@/lib/ui/notify';
import { isMacUserAgent, userAgent } from '@/lib/user-agent';

export type RootStartupOptions = {
  // Recovery runs in the main window only: an auxiliary window must not upload a second time.
  isMainWindow: boolean;
  navigate: (to: string) => void;
  today?: () => string;
};

const localDate = () => new Date().toLocaleDateString();

async function reportActive(pkg: string) {
  void track('ov_active', { channel_id: kChannel, channel_name: 'Official', ov_pkg: pkg });
}

async function reportOpen(pkg: string) {
  try {
    const [version, type, arch, osVer] = await Promise.all([
      appVersion(),
      osType(),
      osArch(),
      osVersion(),
    ]);
    const brand = type === 'macos' ? 'Apple' : 'PC';
    void track('ov_open', {
      ov_appid: pkg,
      ov_pkg: pkg,
      ov_ver: version,
      ov_client_type: `Desktop_${type}`,
      ov_model: `${type} ${arch}`,
      ov_brand: brand,
      ov_manufacturer: brand,
      ov_os_version: osVer,
      ov_android_version: osVer,
      ov_time: Date.now(),
      ov_msg: 'App Launched',
    });
  } catch {
    console.error('Failed to report ov_open');
  }
}

export async function runRootStartup(options: RootStartupOptions): Promise<void> {
  const today = options.today ?? localDate;
  await initialiseTheme();
  if (options.isMainWindow && !isMacUserAgent(userAgent())) {
    await runCrashRecovery();
  }
  try {
    await writeLog(await buildStartupSummary(), 'info', true);
  } catch {
    console.error('Failed to log startup info');
  }

  let reportedDate = today();
  let reportsSent = false;
  const pkg = await appIdentifier().catch(() => '');
  await reportActive(pkg);
  await reportOpen(pkg);
  reportsSent = true;

  listen<string>('menu-event', (payload) => {
    if (payload !== 'toggle_mock_data') {
      return;
    }
    if (toggleWebdavMockMode()) {
      toast('success', '已切换至 Mock 数据模式');
    } else {
      toast('info', '已关闭 Mock 数据模式');
    }
  });
  listen<string>('navigate-to', (payload) => {
    if (payload === 'media-library') {
      options.navigate(`/?view=media&t=${Date.now()}`);
    }
  });
  window.addEventListener('focus', () => {
    const date = today();
    if (!reportsSent || date === reportedDate) {
      return;
    }
    void writeLog(`[Tracker] Cross-day active detected. Reporting ov_active for new day: ${date}`);
    void reportActive(pkg);
    reportedDate = date;
  });
}
