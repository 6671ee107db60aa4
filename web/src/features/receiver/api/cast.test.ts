import { describe, expect, it } from 'vitest';

import { castControl, kNoPlayableCast } from '@/features/receiver/api/cast';
import { installFakeBridge, type FakeBridge } from '@/testing/fake-bridge';

let bridge: FakeBridge;

describe('the control call', () => {
  it.each([
    { token: '0', protocol: 'dlna' as const },
    { token: '', protocol: 'dlna' as const },
    { token: '7', protocol: null },
  ])('refuses token "$token" / $protocol locally', async (playback) => {
    bridge = installFakeBridge().answer('cast_playback_control', null);
    await expect(castControl(playback, 'pause')).rejects.toThrow(kNoPlayableCast);
    await expect(castControl(null, 'stop')).rejects.toThrow(kNoPlayableCast);
    expect(bridge.callsOf('cast_playback_control')).toEqual([]);
  });

  it('sends the playback token and protocol with muted null', async () => {
    bridge = installFakeBridge().answer('cast_playback_control', null);
    await castControl({ token: '7', protocol: 'airplay' }, 'seek', 30000);
    await castControl({ token: '7', protocol: 'airplay' }, 'volume', null, 0.5);
    expect(bridge.callsOf('cast_playback_control')).toEqual([
      {
        token: '7',
        protocol: 'airplay',
        control: 'seek',
        positionMs: 30000,
        value: null,
        muted: null,
      },
      {
        token: '7',
        protocol: 'airplay',
        control: 'volume',
        positionMs: null,
        value: 0.5,
        muted: null,
      },
    ]);
  });
});
