// The statistics poll's arithmetic: one reading of a peer connection's report turned into the
// outbound and remote snapshots and the "[WebRTC Metrics]" line.

export type OutboundSnapshot = {
  width?: number;
  height?: number;
  fps?: number;
  codecId?: string;
  packetsSent?: number;
  bitrateKbps?: number;
};

export type RemoteInboundSnapshot = {
  roundTripTimeMs?: number;
  jitterMs?: number;
  packetsLost?: number;
  nackCount?: number;
  pliCount?: number;
};

export type StatsCounters = { bytesSent: number; at: number };

export type StatsReading = {
  outboundVideo: OutboundSnapshot | null;
  remoteInboundVideo: RemoteInboundSnapshot | null;
  selectedPairRttMs: number | null;
  // The counters the next poll compares against (null: keep the previous).
  counters: StatsCounters | null;
};

type StatsEntry = Record<string, unknown> & { type?: string };

const num = (value: unknown): number | undefined =>
  typeof value === 'number' && Number.isFinite(value) ? value : undefined;
const oneDecimal = (value: number): number => Math.round(value * 10) / 10;

// `previous` is the last poll's counters ({0, 0} before the first).
export function readStats(
  entries: Iterable<StatsEntry>,
  previous: StatsCounters,
  now: number,
): StatsReading {
  let pairRtt: number | null = null;
  let outbound: OutboundSnapshot | null = null;
  let remote: RemoteInboundSnapshot | null = null;
  let counters: StatsCounters | null = null;
  for (const entry of entries) {
    const rtt = num(entry.currentRoundTripTime);
    if (
      entry.type === 'candidate-pair' &&
      entry.state === 'succeeded' &&
      rtt !== undefined &&
      pairRtt === null &&
      (entry.nominated === true || entry.selected === true)
    ) {
      pairRtt = Math.round(rtt * 1000);
    } else if (entry.type === 'outbound-rtp' && entry.kind === 'video' && outbound === null) {
      const bytes = num(entry.bytesSent) ?? 0;
      let bitrate: number | undefined;
      if (previous.at > 0 && bytes >= previous.bytesSent && now > previous.at) {
        bitrate = oneDecimal(((bytes - previous.bytesSent) * 8) / (now - previous.at));
      }
      counters = { bytesSent: bytes, at: now };
      const fps = num(entry.framesPerSecond);
      outbound = {
        width: num(entry.frameWidth),
        height: num(entry.frameHeight),
        fps: fps === undefined ? undefined : oneDecimal(fps),
        codecId: typeof entry.codecId === 'string' ? entry.codecId : undefined,
        packetsSent: num(entry.packetsSent),
        bitrateKbps: bitrate,
      };
    } else if (entry.type === 'remote-inbound-rtp' && entry.kind === 'video' && remote === null) {
      const remoteRtt = num(entry.roundTripTime);
      const jitter = num(entry.jitter);
      remote = {
        roundTripTimeMs: remoteRtt === undefined ? undefined : Math.round(remoteRtt * 1000),
        jitterMs: jitter === undefined ? undefined : oneDecimal(jitter * 1000),
        packetsLost: num(entry.packetsLost),
        nackCount: num(entry.nackCount),
        pliCount: num(entry.pliCount),
      };
    }
  }
  return {
    outboundVideo: outbound,
    remoteInboundVideo: remote,
    selectedPairRttMs: pairRtt,
    counters,
  };
}

export function metricsLine(reading: StatsReading): string {
  const out = reading.outboundVideo;
  const send: string[] = [];
  if (out?.width !== undefined && out.height !== undefined) {
    send.push(`${out.width}x${out.height}`);
  }
  if (out?.fps !== undefined) {
    send.push(`${out.fps}fps`);
  }
  if (out?.bitrateKbps !== undefined) {
    send.push(`${out.bitrateKbps}kbps`);
  }
  const remote = reading.remoteInboundVideo;
  const parts: string[] = [];
  if (reading.selectedPairRttMs !== null) {
    parts.push(`pairRtt=${reading.selectedPairRttMs}ms`);
  }
  if (remote?.roundTripTimeMs !== undefined) {
    parts.push(`remoteRtt=${remote.roundTripTimeMs}ms`);
  }
  if (remote?.jitterMs !== undefined) {
    parts.push(`jitter=${remote.jitterMs}ms`);
  }
  if (remote?.nackCount !== undefined) {
    parts.push(`nack=${remote.nackCount}`);
  }
  if (remote?.pliCount !== undefined) {
    parts.push(`pli=${remote.pliCount}`);
  }
  if (remote?.packetsLost !== undefined) {
    parts.push(`lost=${remote.packetsLost}`);
  }
  return `[WebRTC Metrics] send=${send.length === 0 ? '-' : send.join(' ')} ${parts.join(' ')}`.trim();
}
