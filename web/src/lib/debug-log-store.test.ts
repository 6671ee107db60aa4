import { beforeEach, describe, expect, it } from 'vitest';

import {
  addLog,
  addWebLine,
  classifySource,
  clearLogs,
  debugLogStore,
  exportEntries,
  guessChildLevel,
  levelOfRecord,
  mergeHistory,
  resetDebugLogStoreForTests,
  setLogSessionId,
  startLogBridge,
  stripAnsi,
} from '@/lib/debug-log-store';
import { installFakeBridge } from '@/testing/fake-bridge';

let clock = new Date('2026-03-10T10:00:00.000Z');
const entries = () => debugLogStore.get().entries;

beforeEach(() => {
  clock = new Date('2026-03-10T10:00:00.000Z');
  resetDebugLogStoreForTests(() => clock);
});

describe('source classification', () => {
  it.each([
    ['[RTSP FFmpeg] frame=1', 'sidecar'],
    ['[RTSP] describe ok', 'rtsp'],
    ['[Crash Recovery] 检测到', 'runtime'],
    ['[Crash Recovery] adb connect', 'sidecar'],
    ['[Frontend] click', 'frontend'],
    ['[Global Error] boom', 'frontend'],
    ['thread panicked', 'runtime'],
    ['[Native WebRTC] offer', 'webrtc'],
    ['[WebRTC-stats] rtt', 'webrtc'],
    ['[Runtime] ready', 'core'],
  ])('%j is %s', (text, source) => {
    expect(classifySource(text)).toBe(source);
  });

  it.each([
    ['Connection failed', 'error'],
    ['read timeout', 'warn'],
    ['debug: pts', 'debug'],
    ['frame=10', 'info'],
  ])('a child line %j guesses %s', (line, level) => {
    expect(guessChildLevel(line)).toBe(level);
  });

  it('maps record levels 1..5 and keeps text levels', () => {
    expect([1, 2, 3, 4, 5, 9, 'warn', null].map(levelOfRecord)).toEqual([
      'trace',
      'debug',
      'info',
      'warn',
      'error',
      'info',
      'warn',
      'info',
    ]);
  });

  it('strips terminal colour sequences', () => {
    expect(stripAnsi('\u001b[32mINFO\u001b[0m ready \u001b[1;31mred\u001b[m')).toBe(
      'INFO ready red',
    );
  });
});

describe('the store', () => {
  it('keeps the newest 1000 entries with growing ids', () => {
    for (let i = 0; i < 1005; i++) {
      addLog('core', 'info', `line ${i}`);
    }
    expect(entries()).toHaveLength(1000);
    expect(entries()[0]!.message).toBe('line 5');
    expect(entries().at(-1)!.id).toBe('debug-log-1005');
  });

  it('drops blank messages and trims trailing white space', () => {
    addLog('core', 'info', '   \n\t');
    addLog('core', 'info', 'kept  \n');
    expect(entries().map((entry) => entry.message)).toEqual(['kept']);
  });

  it('gives lines the store session unless one is given', () => {
    setLogSessionId('qz-a');
    addLog('core', 'info', 'one');
    addLog('core', 'info', 'two', 'qz-b');
    expect(entries().map((entry) => entry.sessionId)).toEqual(['qz-a', 'qz-b']);
  });

  it('web lines are classified and warn on [Error] or [Warning]', () => {
    addWebLine('[RTSP] [Error] lost');
    addWebLine('[Mirror] ok');
    expect(entries().map((entry) => [entry.source, entry.level])).toEqual([
      ['rtsp', 'warn'],
      ['core', 'info'],
    ]);
  });

  it('merging overlapping history adds no duplicates, also of live lines', () => {
    addLog('core', 'info', 'live line', undefined, '2026-03-10T10:00:00.123Z');
    // The history carries the same line with the log file's second precision and an offset.
    mergeHistory([
      {
        timestamp: '2026-03-10T18:00:00+08:00',
        source: 'core',
        level: 'info',
        message: 'live line',
      },
      { timestamp: '2026-03-10T18:00:01+08:00', source: 'core', level: 'info', message: 'older' },
    ]);
    mergeHistory([
      { timestamp: '2026-03-10T18:00:01+08:00', source: 'core', level: 'info', message: 'older' },
    ]);
    expect(entries().map((entry) => entry.message)).toEqual(['live line', 'older']);
  });

  it('a live back-end record and its line in the history are one entry', () => {
    // A record arrives whole, head and all, a moment after it was written.
    clock = new Date('2026-03-10T18:00:03.400');
    addLog('core', 'info', '[2026-03-10][18:00:02][INFO][velmoracast_desktop] [Runtime] ready');
    mergeHistory([
      {
        timestamp: '2026-03-10T18:00:02',
        source: 'core',
        level: 'info',
        message: '[Runtime] ready',
      },
      {
        timestamp: '2026-03-10T18:00:02',
        source: 'core',
        level: 'warn',
        message: '[Runtime] ready',
      },
    ]);
    expect(entries().map((entry) => entry.level)).toEqual(['info', 'warn']);
  });

  it('after clear, older lines stay out and the counter goes on', () => {
    addLog('core', 'info', 'before');
    const beforeId = Number(entries()[0]!.id.replace('debug-log-', ''));
    clock = new Date('2026-03-10T10:00:05.000Z');
    clearLogs();
    addLog('core', 'info', 'old live', undefined, '2026-03-10T10:00:04.000Z');
    mergeHistory([
      { timestamp: '2026-03-10T10:00:01.000Z', source: 'core', level: 'info', message: 'old' },
      { timestamp: '2026-03-10T10:00:06.000Z', source: 'core', level: 'warn', message: 'new' },
    ]);
    expect(entries().map((entry) => [entry.id, entry.message])).toEqual([
      [`debug-log-${beforeId + 1}`, 'new'],
    ]);
  });

  it('exports one line per entry', () => {
    addLog('rtsp', 'warn', 'a', 'qz-1', 'T1');
    addLog('core', 'info', 'b', undefined, 'T2');
    expect(exportEntries(entries())).toBe(
      '[T1] [WARN] [rtsp] [session:qz-1] a\n[T2] [INFO] [core] b',
    );
  });
});

describe('the log bridge', () => {
  it('adds back-end records with their session and child lines as sidecar', () => {
    const bridge = installFakeBridge();
    setLogSessionId('qz-store');
    startLogBridge();
    startLogBridge();
    bridge.emit('log://log', {
      level: 4,
      message: '\u001b[33m[Runtime][session:qz-old] slow\u001b[0m',
    });
    bridge.emit('ffmpeg-log', 'Connection timeout');
    expect(bridge.listenerCount('log://log')).toBe(1);
    expect(
      entries().map((entry) => [entry.source, entry.level, entry.sessionId, entry.message]),
    ).toEqual([
      ['core', 'warn', 'qz-old', '[Runtime][session:qz-old] slow'],
      ['sidecar', 'warn', 'qz-store', 'Connection timeout'],
    ]);
  });
});
