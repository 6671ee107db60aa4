import { render, screen } from '@testing-library/react';
import { afterEach, expect, it } from 'vitest';

import { App } from '@/app/app';

afterEach(() => {
  window.location.hash = '';
});

it.each([
  ['', 'MainLayout'],
  ['#/', 'MainLayout'],
  ['#/tv', 'TVConsole'],
  ['#/debug-logs', 'DebugLogWindow'],
  ['#/file-browser', 'FileBrowserWindow'],
  ['#/phone-receiver', 'PhoneReceiverWindow'],
])('the address fragment %j shows %s', (hash, screenName) => {
  window.location.hash = hash;
  render(<App />);
  expect(screen.getByRole('main')).toHaveTextContent(screenName);
});
