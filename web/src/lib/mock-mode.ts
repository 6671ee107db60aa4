// The WebDAV screens' mock-data mode, flipped from the application menu.

import { createStore } from '@/lib/store';

export const webdavMockMode = createStore<boolean>(false);

export function toggleWebdavMockMode(): boolean {
  webdavMockMode.set((on) => !on);
  return webdavMockMode.get();
}
