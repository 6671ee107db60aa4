// The root component. The route lives in the URL fragment, so a window opened on
// "index.html#/tv" starts on "/tv".

import { HashRouter } from 'react-router';

import { AppRoutes } from '@/app/routes';

export function App() {
  return (
    <HashRouter>
      <AppRoutes />
    </HashRouter>
  );
}
