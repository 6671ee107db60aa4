// Version comparison of the update check: numeric parts, a part that is no number counts as 0.

export function compareVersions(remote: string, local: string): 1 | 0 | -1 {
  const parts = (version: string) =>
    version
      .replace(/^v/, '')
      .split('.')
      .map((part) => (/^\d+$/.test(part) ? Number(part) : 0));
  const a = parts(remote);
  const b = parts(local);
  for (let i = 0; i < Math.max(a.length, b.length); i++) {
    const x = a[i] ?? 0;
    const y = b[i] ?? 0;
    if (x !== y) {
      return x > y ? 1 : -1;
    }
  }
  return 0;
}

export function platformValue(osType: string, arch: string): string {
  const isArm = arch.includes('arm') || arch.includes('aarch');
  if (osType === 'macos') {
    return isArm ? 'mac_arm' : 'mac_intel';
  }
  return isArm ? 'windows_arm' : 'windows_x86';
}
