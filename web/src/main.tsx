// Page start-up: mount App on the element "app".

import '@/styles/index.css';

import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';

import { App } from '@/app/app';
import { exposeBridgeOnWindow } from '@/lib/bridge';

const mount = document.getElementById('app');
if (mount === null) {
  throw new Error('index.html has no element with id "app"');
}

exposeBridgeOnWindow(window);

createRoot(mount).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
