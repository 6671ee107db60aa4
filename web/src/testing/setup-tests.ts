// Runs before every Vitest file: DOM matchers, a fresh fake bridge before each test (so no test
// ever opens a real socket), and an unmounted DOM after each test.

import '@testing-library/jest-dom/vitest';

import { cleanup } from '@testing-library/react';
import { afterEach, beforeEach } from 'vitest';

import { installFakeBridge } from '@/testing/fake-bridge';

beforeEach(() => {
  installFakeBridge();
});

afterEach(() => {
  cleanup();
});
