// The root component. The route lives in the URL fragment, so a window opened on
// "index.html#/tv" starts on "/tv" (Part 3.104).

import { HashRouter } from 'react-router';

import { AppRoutes } from '@/app/routes';

export function App() {
  return (
    <HashRouter>
      <AppRoutes />
    </HashRouter>
  );
}
