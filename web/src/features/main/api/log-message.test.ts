import { expect, it } from 'vitest';

import { logMessage } from '@/features/main/api/log-message';
import { installFakeBridge } from '@/testing/fake-bridge';

it('sends msg, and level only when one is given', async () => {
  const bridge = installFakeBridge().answer('log_message', null);

  await logMessage({ msg: '[Tracker] hello' });
  await logMessage({ msg: 'careful', level: 'warn' });

  expect(bridge.callsOf('log_message')).toEqual([
    { msg: '[Tracker] hello' },
    { msg: 'careful', level: 'warn' },
  ]);
});
