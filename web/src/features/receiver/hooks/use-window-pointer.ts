// Page-wide pointer moves and the release that ends a drag, for as long as the page lives.

import { useEffect } from 'react';

export function useWindowPointer(move: (event: PointerEvent) => void, end: () => void): void {
  useEffect(() => {
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', end);
    window.addEventListener('pointercancel', end);
    return () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', end);
      window.removeEventListener('pointercancel', end);
      end();
    };
  }, [move, end]);
}
