// The browser side of the Chromium peer test: a page in Debian's Chromium (started through the
// wrapper given, which runs it inside the television's namespace) answers the sender's offer
// and reports what it decoded. It speaks "<kind> <JSON>" lines over the socket at --channel-fd:
// in "offer", "candidate", "quit"; out "ready" (the page and its connection are made: a loaded
// machine can take most of a minute to start the browser), "answer", "candidate", "frames",
// "error", and "progress" (the stats whenever they change, so a test that times out can say how
// far the page got).
// Usage: node chromium_answerer.mjs --channel-fd=N --web-dir=DIR --chromium=WRAPPER [--audio]
import { createRequire } from 'node:module';
import { Socket } from 'node:net';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

const kFramesWanted = 30;
const kStatsEveryMs = 200;

const args = Object.fromEntries(
  process.argv.slice(2).map((a) => {
    const [key, ...rest] = a.replace(/^--/, '').split('=');
    return [key, rest.length > 0 ? rest.join('=') : true];
  }),
);
const channel = new Socket({ fd: Number(args['channel-fd']), readable: true, writable: true });
const send = (kind, body) => channel.write(`${kind} ${JSON.stringify(body)}\n`);

const { chromium } = createRequire(join(args['web-dir'], 'package.json'))('playwright-core');
const browser = await chromium.launch({
  executablePath: args.chromium,
  headless: true,
  args: [
    '--no-sandbox',
    '--disable-gpu',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    // The sender gathers host candidates on the veth address; so must the page.
    '--disable-features=WebRtcHideLocalIpsWithMdns',
  ],
});
const page = await browser.newPage();
await page.exposeFunction('toTest', (kind, body) => send(kind, body));
await page.evaluate(() => {
  const pc = new RTCPeerConnection();
  window.pc = pc;
  window.candidatesSent = 0;
  pc.onicecandidate = (e) => {
    if (e.candidate && e.candidate.candidate) {
      window.candidatesSent += 1;
      window.toTest('candidate', {
        candidate: e.candidate.candidate,
        sdpMLineIndex: e.candidate.sdpMLineIndex,
        sdpMid: e.candidate.sdpMid ?? String(e.candidate.sdpMLineIndex),
      });
    }
  };
});

send('ready', {});

let done = false;
let reported = false;

async function answer(sdp) {
  const local = await page.evaluate(async (offer) => {
    await window.pc.setRemoteDescription({ type: 'offer', sdp: offer });
    await window.pc.setLocalDescription(await window.pc.createAnswer());
    return window.pc.localDescription.sdp;
  }, sdp);
  send('answer', { type: 'answer', sdp: local });
}

// The sender's mids ("video0") differ from its sdpMid ("0"): the line index alone places it.
async function addCandidate(body) {
  await page.evaluate(
    (c) => window.pc.addIceCandidate({ candidate: c.candidate, sdpMLineIndex: c.sdpMLineIndex }),
    body,
  );
}

async function readStats() {
  return page.evaluate(async () => {
    const out = {
      decoded: 0,
      width: 0,
      height: 0,
      opus_packets: 0,
      connection: window.pc.connectionState,
      gathering: window.pc.iceGatheringState,
      candidates_sent: window.candidatesSent,
    };
    const stats = await window.pc.getStats();
    const codecs = new Map();
    stats.forEach((s) => {
      if (s.type === 'codec') {
        codecs.set(s.id, s.mimeType);
      }
    });
    stats.forEach((s) => {
      if (s.type !== 'inbound-rtp') {
        return;
      }
      if (s.kind === 'video') {
        out.decoded = s.framesDecoded ?? 0;
        out.width = s.frameWidth ?? 0;
        out.height = s.frameHeight ?? 0;
      } else if (s.kind === 'audio' && /opus/i.test(codecs.get(s.codecId) ?? '')) {
        out.opus_packets = s.packetsReceived ?? 0;
      }
    });
    return out;
  });
}

// The size reported is the largest decoded: on a loaded machine the sender may shed to a lower
// size before the page has its frames and sound.
async function watchStats() {
  let largest = { width: 0, height: 0 };
  let last = '';
  while (!done) {
    const stats = await readStats();
    if (stats.width * stats.height > largest.width * largest.height) {
      largest = { width: stats.width, height: stats.height };
    }
    Object.assign(stats, largest);
    const now = JSON.stringify(stats);
    if (!reported && now !== last) {
      last = now;
      send('progress', stats);
    }
    if (!reported && stats.decoded >= kFramesWanted && (!args.audio || stats.opus_packets > 0)) {
      reported = true;
      send('frames', stats);
    }
    await new Promise((r) => setTimeout(r, kStatsEveryMs));
  }
}

const lines = createInterface({ input: channel });
lines.on('line', (line) => {
  const space = line.indexOf(' ');
  const kind = space < 0 ? line : line.slice(0, space);
  const body = space < 0 ? {} : JSON.parse(line.slice(space + 1));
  const work =
    kind === 'offer'
      ? answer(body.sdp)
      : kind === 'candidate'
        ? addCandidate(body)
        : kind === 'quit'
          ? Promise.resolve((done = true))
          : Promise.resolve();
  work.catch((e) => send('error', { message: String(e) }));
});
lines.on('close', () => {
  done = true;
});

await watchStats().catch((e) => send('error', { message: String(e) }));
await browser.close();
// The socket and the line reader would keep the loop alive until the test closes its end.
channel.end(() => process.exit(0));
