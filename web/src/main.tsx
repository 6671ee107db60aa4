// Page start-up: error hooks, the debug log store's bridge, then mount App on "app".

import '@/styles/index.css';

import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';

import { App } from '@/app/app';
import { installGlobalErrorHooks, reportUiError } from '@/app/error-hooks';
import { exposeBridgeOnWindow } from '@/lib/bridge';
import { startLogBridge } from '@/lib/debug-log-store';

const mount = document.getElementById('app');
if (mount === null) {
  throw new Error('index.html has no element with id "app"');
}

exposeBridgeOnWindow(window);
installGlobalErrorHooks(window);
try {
  startLogBridge();
} catch (error) {
  console.error('Failed to start the log bridge:', error);
}

createRoot(mount, {
  onUncaughtError: reportUiError,
  onCaughtError: reportUiError,
}).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
