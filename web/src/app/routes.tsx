// The routes: each window loads the same page and shows the screen of its route.

import { Route, Routes } from 'react-router';

import { FileBrowserWindow } from '@/features/files/components/file-browser-window';
import { DebugLogWindow } from '@/features/main/components/debug-log-window';
import { MainLayout } from '@/features/main/components/main-layout';
import { PhoneReceiverWindow } from '@/features/receiver/components/phone-receiver-window';
import { TVConsole } from '@/features/tv/components/tv-console';

export function AppRoutes() {
  return (
    <Routes>
      <Route path="/" element={<MainLayout />} />
      <Route path="/tv" element={<TVConsole />} />
      <Route path="/debug-logs" element={<DebugLogWindow />} />
      <Route path="/file-browser" element={<FileBrowserWindow />} />
      <Route path="/phone-receiver" element={<PhoneReceiverWindow />} />
    </Routes>
  );
}
