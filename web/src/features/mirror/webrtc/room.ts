// The room of one WebRTC attempt, and the address the television is given for it.

// The device part sanitised, the time and the token, then 128 random bits, so that nobody else
// on the network can guess the room and take the screen.
export function makeRoomId(devicePart: string, token: number, now = Date.now()): string {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  const random = Array.from(bytes, (byte) => byte.toString(16).padStart(2, '0')).join('');
  return `${devicePart.replace(/[^A-Za-z0-9_-]/g, '_')}-${now}-${token}-${random}`;
}

export const roomAddress = (host: string, port: number, room: string): string =>
  `ws://${host}:${port}/ws/${room}`;

export const kDefaultSignalingPort = 18296;

// The port of a shown signaling address (the digits before "/ws"), else the default.
export function signalingPortOf(address: string): number {
  const match = /:(\d+)\/ws/.exec(address);
  return match === null ? kDefaultSignalingPort : Number(match[1]);
}

// The launch ports: the record's port plus 52358 unless it is one of the two, else both.
export function launchPorts(port: number | undefined): number[] {
  if (typeof port !== 'number') {
    return [52358, 52359];
  }
  return port === 52358 || port === 52359 ? [port] : [port, 52358];
}

// The close ports: the record's port when known, then both, each once.
export function closePorts(port: number | undefined): number[] {
  return [...new Set(typeof port === 'number' ? [port, 52358, 52359] : [52358, 52359])];
}
