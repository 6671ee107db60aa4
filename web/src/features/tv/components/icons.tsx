// The few line icons of the console's buttons.

const kIconProps = {
  width: 16,
  height: 16,
  viewBox: '0 0 24 24',
  fill: 'none',
  stroke: 'currentColor',
  strokeWidth: 2,
  strokeLinecap: 'round',
  strokeLinejoin: 'round',
  'aria-hidden': true,
  className: 'icon',
} as const;

export function FolderIcon() {
  return (
    <svg {...kIconProps}>
      <path d="M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z" />
    </svg>
  );
}

export function TrashIcon() {
  return (
    <svg {...kIconProps}>
      <path d="M4 7h16M9 7V4h6v3M6 7l1 13h10l1-13" />
    </svg>
  );
}

export function PenIcon() {
  return (
    <svg {...kIconProps}>
      <path d="M4 20h4L19 9l-4-4L4 16z" />
    </svg>
  );
}
