// The receiver window's button icons as inline SVG: the emoji and symbol characters they stood
// for are in no font a stock system has, and showed as boxes.

import type { ReactNode } from 'react';

function Svg({ children }: { children: ReactNode }) {
  return (
    <svg
      className="icon"
      viewBox="0 0 24 24"
      width="16"
      height="16"
      fill="none"
      stroke="currentColor"
      strokeWidth="2"
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      {children}
    </svg>
  );
}

export const kReceiverIcons = {
  soundOn: (
    <Svg>
      <path d="M11 5 6 9H2v6h4l5 4z" />
      <path d="M15.5 8.5a5 5 0 0 1 0 7M19 5a10 10 0 0 1 0 14" />
    </Svg>
  ),
  soundOff: (
    <Svg>
      <path d="M11 5 6 9H2v6h4l5 4z" />
      <path d="m22 9-6 6M16 9l6 6" />
    </Svg>
  ),
  pin: (
    <Svg>
      <path d="M12 17v5M9 3h6M10 3v6l-4 5v3h12v-3l-4-5V3" />
    </Svg>
  ),
  fullscreen: (
    <Svg>
      <path d="M3 8V3h5M16 3h5v5M21 16v5h-5M8 21H3v-5" />
    </Svg>
  ),
  eject: (
    <Svg>
      <path d="M12 4 4 14h16z" />
      <path d="M4 19h16" />
    </Svg>
  ),
  pause: (
    <Svg>
      <path d="M8 5v14M16 5v14" />
    </Svg>
  ),
  play: (
    <Svg>
      <path d="M7 4v16l13-8z" />
    </Svg>
  ),
};
