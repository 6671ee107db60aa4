// The root component. The route lives in the URL fragment, so a window opened on
// "index.html#/tv" starts on "/tv". The routed screen shows at once; the root's start-up runs
// beside it (only the outdated-engine notice replaces it).

import { useEffect, useRef } from 'react';
import { HashRouter, useLocation, useNavigate } from 'react-router';

import { OutdatedEngineNotice } from '@/app/outdated-engine-notice';
import { runRootStartup } from '@/app/root-startup';
import { AppRoutes } from '@/app/routes';
import { Overlays } from '@/lib/ui/overlays';
import { chromeMajorVersion, userAgent } from '@/lib/user-agent';

const kMinimumChromeMajor = 112;

function Root() {
  const navigate = useNavigate();
  const location = useLocation();
  const started = useRef(false);
  const major = chromeMajorVersion(userAgent());
  const outdated = major !== null && major < kMinimumChromeMajor;

  useEffect(() => {
    if (outdated || started.current) {
      return;
    }
    started.current = true;
    void runRootStartup({ isMainWindow: location.pathname === '/', navigate }).catch((error) =>
      console.error('root start-up failed', error),
    );
    // Once per root instance; later route changes do not start it again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  if (outdated) {
    return <OutdatedEngineNotice major={major} />;
  }
  return (
    <>
      <AppRoutes />
      <Overlays />
    </>
  );
}

export function App() {
  return (
    <HashRouter>
      <Root />
    </HashRouter>
  );
}
