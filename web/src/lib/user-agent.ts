// What the page reads from the user agent: the engine's Chrome major version, the engine text
// shown in the diagnostics, and the platform flags.

export function userAgent(): string {
  return typeof navigator === 'undefined' ? '' : navigator.userAgent;
}

export function chromeMajorVersion(ua: string): number | null {
  const match = /Chrome\/(\d+)/.exec(ua);
  return match === null ? null : Number(match[1]);
}

const versionAfter = (ua: string, token: string): string =>
  new RegExp(`${token}/([\\d.]+)`).exec(ua)?.[1] ?? '';

export function browserEngine(ua: string): string {
  let name: string;
  let version: string;
  if (ua.includes('Safari') && !ua.includes('Chrome')) {
    name = 'Safari (WebKit)';
    version = versionAfter(ua, 'Version') || versionAfter(ua, 'AppleWebKit');
  } else if (ua.includes('Chrome')) {
    name = 'Chrome (Chromium)';
    version = versionAfter(ua, 'Chrome');
  } else if (ua.includes('AppleWebKit')) {
    name = 'WebKit';
    version = versionAfter(ua, 'AppleWebKit');
  } else {
    name = 'Webview';
    version = '';
  }
  return `${name} ${version}`.trim();
}

export const isMacUserAgent = (ua: string): boolean => ua.includes('Mac OS X');

export function osDisplayName(type: string, version: string): string {
  const name = type === 'macos' ? 'macOS' : type === 'windows' ? 'Windows' : type;
  return `${name} ${version}`;
}

export function screenResolution(): string {
  return `${window.screen.width} x ${window.screen.height}`;
}
