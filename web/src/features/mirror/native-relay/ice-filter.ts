// Only host candidates on the one address each side is known by go through: a virtual
// adapter's address or a reflexive one would send the media somewhere the other side cannot
// reach, or past the local network.

export type CandidateTransport = 'UDP' | 'TCP';

export type ParsedCandidate = { transport: string; address: string; type: string };

// Null unless the line has at least 8 fields and a "typ" that is neither first nor last.
export function parseCandidateLine(line: string): ParsedCandidate | null {
  const parts = line.trim().split(/\s+/);
  if (parts.length < 8) {
    return null;
  }
  const typ = parts.indexOf('typ');
  if (typ <= 0 || typ >= parts.length - 1) {
    return null;
  }
  return {
    transport: parts[2]!.toLowerCase(),
    address: parts[4]!,
    type: parts[typ + 1]!.toLowerCase(),
  };
}

export function isDottedIpv4(address: string): boolean {
  const parts = address.split('.');
  return (
    parts.length === 4 &&
    parts.every((part) => /^\d{1,3}$/.test(part) && Number(part) >= 0 && Number(part) <= 255)
  );
}

// The transport of a passing candidate, else null.
export function filterCandidate(line: string, expectedAddress: string): CandidateTransport | null {
  const parsed = parseCandidateLine(line);
  if (
    parsed === null ||
    !isDottedIpv4(parsed.address) ||
    parsed.address !== expectedAddress ||
    parsed.type !== 'host'
  ) {
    return null;
  }
  if (parsed.transport === 'udp') {
    return 'UDP';
  }
  return parsed.transport === 'tcp' ? 'TCP' : null;
}
