import { render, screen } from '@testing-library/react';
import { afterEach, expect, it } from 'vitest';

import { App } from '@/app/app';

afterEach(() => {
  window.location.hash = '';
});

it.each([
  ['', '镜像投屏'],
  ['#/', '镜像投屏'],
  ['#/tv', 'TVConsole'],
  ['#/debug-logs', '统一实时日志'],
  ['#/file-browser', 'FileBrowserWindow'],
  ['#/phone-receiver', 'PhoneReceiverWindow'],
])('the address fragment %j shows its screen (%s) even with no back end', (hash, text) => {
  window.location.hash = hash;
  render(<App />);
  expect(screen.getByRole('main')).toHaveTextContent(text);
});
