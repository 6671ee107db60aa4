// RTSP stream names and addresses. A name carries 64 random bits after its time part, so a
// host on the LAN cannot guess the stream and play the screen.

export const kLocalRtspBase = 'rtsp://127.0.0.1:8554/live/';

function randomHex16(): string {
  const bytes = new Uint8Array(8);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (byte) => byte.toString(16).padStart(2, '0')).join('');
}

// "desktop_" + the time in ms in base 36 + "_" + 16 lower-case hex digits.
export function newStreamName(now: number = Date.now(), random: () => string = randomHex16) {
  return `desktop_${now.toString(36)}_${random()}`;
}

export const localRtspUrl = (name: string): string => `${kLocalRtspBase}${name}`;

export const televisionRtspUrl = (localAddress: string, name: string): string =>
  `rtsp://${localAddress}:8554/live/${name}`;

// The text after "/live/" up to the next "/", "?" or "#"; empty when there is none.
export function streamNameFromUrl(url: string): string {
  const at = url.indexOf('/live/');
  if (at < 0) {
    return '';
  }
  return /^[^/?#]*/.exec(url.slice(at + '/live/'.length))?.[0] ?? '';
}
