// The routes: each window loads the same page and shows the screen of its route. The main
// layout's views come from other subsystems; until they land it shows honest placeholders.

import { Route, Routes } from 'react-router';

import { FileBrowserWindow } from '@/features/files/components/file-browser-window';
import { FileTransferPanel } from '@/features/files/components/file-transfer-panel';
import { MediaLibrary } from '@/features/files/components/media-library';
import { VideoTranscodePanel } from '@/features/files/components/video-transcode-panel';
import { DebugLogWindow } from '@/features/main/components/debug-log-window';
import { MainLayout, type MainViews } from '@/features/main/components/main-layout';
import { MirrorView } from '@/features/mirror/components/mirror-view';
import { mirrorBinding } from '@/features/mirror/mount';
import { PhoneReceiverWindow } from '@/features/receiver/components/phone-receiver-window';
import { TVConsole } from '@/features/tv/components/tv-console';

const kMainViews: MainViews = {
  mirror: () => <MirrorView />,
  media: () => <MediaLibrary />,
  transfer: ({ device, active }) => <FileTransferPanel active={active} connectedDevice={device} />,
  transcode: ({ active }) => <VideoTranscodePanel active={active} />,
};

export function AppRoutes() {
  return (
    <Routes>
      <Route path="/" element={<MainLayout views={kMainViews} mirror={mirrorBinding} />} />
      <Route path="/tv" element={<TVConsole />} />
      <Route path="/debug-logs" element={<DebugLogWindow />} />
      <Route path="/file-browser" element={<FileBrowserWindow />} />
      <Route path="/phone-receiver" element={<PhoneReceiverWindow />} />
    </Routes>
  );
}
