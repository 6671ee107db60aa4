import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { resetOrchestrationForTests } from '@/features/mirror/orchestration';
import { resetRtspControllerForTests } from '@/features/mirror/rtsp/controller';
import { mirrorStore, resetMirrorStoreForTests } from '@/features/mirror/store';
import { installMirrorEmitHook } from '@/features/mirror/view-event-hook';
import { installFakeBridge } from '@/testing/fake-bridge';

type HookWindow = Window & {
  __VELMORA_TEST_HOOKS__?: unknown;
  __velmoraMirrorEmit?: (name: string, payload?: unknown) => Promise<void>;
};

const page = window as HookWindow;

beforeEach(() => {
  resetMirrorStoreForTests();
  resetOrchestrationForTests();
  resetRtspControllerForTests();
});

afterEach(() => {
  delete page.__VELMORA_TEST_HOOKS__;
  delete page.__velmoraMirrorEmit;
  resetRtspControllerForTests();
});

describe('the mirror view event hook', () => {
  it('is not there unless the page was flagged before', () => {
    page.__VELMORA_TEST_HOOKS__ = 'yes';
    installMirrorEmitHook(window);
    expect(page.__velmoraMirrorEmit).toBeUndefined();
  });

  it('hands a view event to the orchestration and goes at removal', async () => {
    page.__VELMORA_TEST_HOOKS__ = true;
    const bridge = installFakeBridge()
      .answer('log_message', null)
      .answer('start_mirroring', null)
      .answer('get_rtsp_player_session_count', 0);
    const remove = installMirrorEmitHook(window);
    await page.__velmoraMirrorEmit!('update:selectedSourceId', 'monitor-0');
    await page.__velmoraMirrorEmit!('start-rtsp', { resolution: '1280x720', fps: 30 });
    expect(mirrorStore.get()).toMatchObject({
      activeProtocol: 'rtsp',
      selectedSourceId: 'monitor-0',
      resolution: '1280x720',
    });
    expect(bridge.callsOf('start_mirroring')).toHaveLength(1);
    await expect(page.__velmoraMirrorEmit!('no-such-event')).rejects.toThrow('no-such-event');
    remove();
    expect(page.__velmoraMirrorEmit).toBeUndefined();
  });
});
