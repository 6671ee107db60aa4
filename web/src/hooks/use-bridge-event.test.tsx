import { act, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { expect, it } from 'vitest';

import { useBridgeEvent } from '@/hooks/use-bridge-event';
import { installFakeBridge } from '@/testing/fake-bridge';

function LastPayload() {
  const [last, setLast] = useState('none');
  useBridgeEvent<string>('navigate-to', setLast);
  return <p>{last}</p>;
}

it('shows each payload while mounted and stops listening when unmounted', () => {
  const bridge = installFakeBridge();
  const { unmount } = render(<LastPayload />);
  expect(screen.getByText('none')).toBeInTheDocument();

  act(() => bridge.emit('navigate-to', 'media-library'));
  expect(screen.getByText('media-library')).toBeInTheDocument();

  unmount();
  expect(bridge.listenerCount('navigate-to')).toBe(0);
});
