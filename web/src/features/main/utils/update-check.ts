// Asks the maker's update service whether a newer version exists. Never fails: every failure
// becomes a result without update, and the reason goes to the log.

import { compareVersions, platformValue } from '@/features/main/utils/version';
import { withJson, writeLog } from '@/lib/log';
import { serviceSettings } from '@/lib/service-settings';
import { appIdentifier, appVersion, httpFetch, osArch, osType } from '@/lib/shell';

export type UpdateCheckResult = {
  hasUpdate: boolean;
  latestVersion: string;
  currentVersion: string;
  releaseNotes: string;
  downloadUrl: string;
};

const log = (text: string, value?: unknown) =>
  void writeLog(withJson(`[JS-Update] ${text}`, value));

const noUpdate = (currentVersion: string): UpdateCheckResult => ({
  hasUpdate: false,
  latestVersion: '',
  currentVersion,
  releaseNotes: '',
  downloadUrl: '',
});

type Payload = { versionName?: unknown; remark?: unknown; filePath?: unknown };

export async function checkForUpdate(): Promise<UpdateCheckResult> {
  try {
    const [current, type, arch, packageName] = await Promise.all([
      appVersion(),
      osType(),
      osArch(),
      appIdentifier(),
    ]);
    const cpuArch = arch.toLowerCase();
    const osFamily = type.toLowerCase();
    const os = platformValue(osFamily, cpuArch);
    const url =
      `${serviceSettings().updateBaseUrl}/latest?packageName=${encodeURIComponent(packageName)}` +
      `&os=${os}&channel=official`;
    log(`Checking updates... URL: ${url}`);
    log('Params:', {
      packageName,
      os,
      channel: 'official',
      currentVer: current,
      osFamily,
      cpuArch,
    });
    const response = await httpFetch({ url, method: 'GET' });
    log(`API Response Status: ${response.status}`);
    if (response.status < 200 || response.status > 299) {
      log(`API Error or No Update (Status: ${response.status})`);
      return noUpdate(current);
    }
    const body = JSON.parse(response.body) as { code?: unknown; data?: Payload; result?: Payload };
    log('API Response Body:', body);
    const payload = body?.data ?? body?.result;
    if (body?.code === 200 && payload !== undefined && payload !== null) {
      const remote = String(payload.versionName ?? '');
      const hasUpdate = compareVersions(remote, current) === 1;
      log(`Version Check: Local=${current}, Remote=${remote}, HasUpdate=${hasUpdate}`);
      return {
        hasUpdate,
        latestVersion: remote,
        currentVersion: current,
        releaseNotes: typeof payload.remark === 'string' ? payload.remark : '',
        downloadUrl: typeof payload.filePath === 'string' ? payload.filePath : '',
      };
    }
    log('Invalid response format or no data');
    return noUpdate(current);
  } catch (error) {
    log(`Check failed with error: ${String(error)}`);
    return noUpdate(await appVersion().catch(() => '0.0.0'));
  }
}

// Only https addresses are handed to the system's opener.
export function isSafeDownloadUrl(url: string): boolean {
  try {
    return new URL(url).protocol === 'https:';
  } catch {
    return false;
  }
}
