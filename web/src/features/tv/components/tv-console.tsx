// The television console window (route "/tv"): its title and the console's screen.

import '@/features/tv/components/tv-console.css';

import { useEffect } from 'react';

import { TVManager } from '@/features/tv/components/tv-manager';

export function TVConsole() {
  useEffect(() => {
    document.title = 'Velmora投屏';
  }, []);
  return <TVManager />;
}
