// The in-page sender's rewrite of its own offer: H.264 first, its frame limits, the bandwidth
// line, the bitrate hints, no bandwidth-estimation feedback in game mode, and tuned Opus. Each
// rule is a pure function of the SDP text and leaves it alone where its section is missing.

const kEol = '\r\n';

const splitLines = (sdp: string): string[] => sdp.split(kEol);
const joinLines = (lines: string[]): string => lines.join(kEol);

// Payload types of the "a=rtpmap:" lines whose codec part matches `codec`.
function rtpmapPayloads(lines: string[], codec: (name: string) => boolean): string[] {
  const found: string[] = [];
  for (const line of lines) {
    const match = /^a=rtpmap:(\d+) (.*)$/.exec(line);
    if (match !== null && codec(match[2]!)) {
      found.push(match[1]!);
    }
  }
  return found;
}

export function preferH264Profile(sdp: string): string {
  const lines = splitLines(sdp);
  const index = lines.findIndex((line) => line.startsWith('m=video'));
  if (index < 0) {
    return sdp;
  }
  const fields = lines[index]!.split(' ');
  if (fields.length <= 3) {
    return sdp;
  }
  const payloads = fields.slice(3);
  const preferred = payloads.filter(
    (pt) =>
      lines.some((line) => line.startsWith(`a=rtpmap:${pt} H264`)) &&
      lines.some(
        (line) => line.startsWith(`a=fmtp:${pt}`) && line.includes('profile-level-id=42e01f'),
      ),
  );
  const rest = payloads.filter((pt) => !preferred.includes(pt));
  lines[index] = [...fields.slice(0, 3), ...preferred, ...rest].join(' ');
  return joinLines(lines);
}

export function h264FrameLimitSuffix(fps: number, width: number, height: number): string {
  const fs = Math.ceil(width / 16) * Math.ceil(height / 16);
  return `;max-fr=${fps * 100};max-fs=${fs};max-mbps=${fs * fps}`;
}

export function addH264FrameLimits(
  sdp: string,
  fps: number,
  width?: number,
  height?: number,
): string {
  const w = width !== undefined && width > 0 ? width : 1280;
  const h = height !== undefined && height > 0 ? height : 720;
  const suffix = h264FrameLimitSuffix(fps, w, h);
  const lines = splitLines(sdp);
  for (const pt of rtpmapPayloads(lines, (codec) => codec.includes('H264'))) {
    const fmtp = lines.findIndex(
      (line) => line.startsWith(`a=fmtp:${pt} `) || line === `a=fmtp:${pt}`,
    );
    if (fmtp >= 0) {
      if (!lines[fmtp]!.includes('max-fr')) {
        lines[fmtp] += suffix;
      }
      continue;
    }
    const rtpmap = lines.findIndex((line) => line.startsWith(`a=rtpmap:${pt} `));
    lines.splice(
      rtpmap + 1,
      0,
      `a=fmtp:${pt} profile-level-id=42e01f;level-asymmetry-allowed=1;packetization-mode=1${suffix}`,
    );
  }
  return joinLines(lines);
}

export function setBandwidthLine(sdp: string, kbps: number): string {
  const lines = splitLines(sdp);
  const media = lines.findIndex((line) => line.startsWith('m=video'));
  if (media < 0) {
    return sdp;
  }
  let at = media + 1;
  while (at < lines.length && (lines[at]!.startsWith('i=') || lines[at]!.startsWith('c='))) {
    at += 1;
  }
  if (at < lines.length && lines[at]!.startsWith('b')) {
    lines[at] = `b=AS:${kbps}`;
  } else {
    lines.splice(at, 0, `b=AS:${kbps}`);
  }
  return joinLines(lines);
}

export function bitrateHints(maxKbps: number, movie: boolean): { start: number; min: number } {
  return movie
    ? {
        start: Math.max(12000, Math.floor(0.6 * maxKbps)),
        min: Math.max(5000, Math.floor(0.25 * maxKbps)),
      }
    : {
        start: Math.max(3000, Math.floor(0.4 * maxKbps)),
        min: Math.max(1000, Math.floor(0.15 * maxKbps)),
      };
}

export function addBitrateHints(sdp: string, maxKbps: number, movie: boolean): string {
  const { start, min } = bitrateHints(maxKbps, movie);
  const lines = splitLines(sdp);
  const video = rtpmapPayloads(lines, (codec) => /^(h264|vp8|vp9)\b/i.test(codec));
  for (const pt of video) {
    const fmtp = lines.findIndex(
      (line) => line.startsWith(`a=fmtp:${pt} `) || line === `a=fmtp:${pt}`,
    );
    if (fmtp >= 0 && !lines[fmtp]!.includes('x-google-start-bitrate')) {
      lines[fmtp] +=
        `;x-google-start-bitrate=${start};x-google-max-bitrate=${maxKbps};x-google-min-bitrate=${min}`;
    }
  }
  return joinLines(lines);
}

export function removeRtcpFeedback(sdp: string): string {
  const lines = splitLines(sdp)
    .filter((line) => !(line.startsWith('a=rtcp-fb:') && /goog-remb/i.test(line)))
    .filter((line) => !(line.startsWith('a=rtcp-fb:') && /transport-cc/i.test(line)));
  return joinLines(lines);
}

export const kOpusFmtp = 'maxaveragebitrate=32000;stereo=1;useinbandfec=1;usedtx=0;minptime=10';

export function tuneOpusFmtp(sdp: string): string {
  const lines = splitLines(sdp);
  if (!lines.some((line) => line.startsWith('m=audio'))) {
    return sdp;
  }
  const rtpmap = lines.findIndex(
    (line) => line.startsWith('a=rtpmap:') && /opus\/48000/i.test(line),
  );
  if (rtpmap < 0) {
    return sdp;
  }
  const pt = /^a=rtpmap:(\d+)/.exec(lines[rtpmap]!)?.[1];
  if (pt === undefined) {
    return sdp;
  }
  const tuned = `a=fmtp:${pt} ${kOpusFmtp}`;
  const fmtp = lines.findIndex(
    (line) => line.startsWith(`a=fmtp:${pt} `) || line === `a=fmtp:${pt}`,
  );
  if (fmtp >= 0) {
    lines[fmtp] = tuned;
  } else {
    lines.splice(rtpmap + 1, 0, tuned);
  }
  return joinLines(lines);
}

export type OfferRewrite = {
  fps: number;
  width?: number;
  height?: number;
  kbps: number;
  mode: string;
  audio: boolean;
};

// The six rules in their order.
export function rewriteOffer(sdp: string, options: OfferRewrite): string {
  let out = preferH264Profile(sdp);
  out = addH264FrameLimits(out, options.fps, options.width, options.height);
  out = setBandwidthLine(out, options.kbps);
  out = addBitrateHints(out, options.kbps, options.mode === 'movie');
  if (options.mode === 'game') {
    out = removeRtcpFeedback(out);
  }
  if (options.audio) {
    out = tuneOpusFmtp(out);
  }
  return out;
}
