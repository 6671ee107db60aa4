// Small texts of the console: file names of paths, the manual port, the recording badge.

// The text after the path's last "/" (the separator here); "Unknown App" when that is empty.
export function fileNameOf(path: string): string {
  const name = path.split('/').pop() ?? '';
  return name === '' ? 'Unknown App' : name;
}

// The manual port field: a number other than 0, else adb's 5555.
export function manualPort(text: string): number {
  const port = Number.parseInt(text, 10);
  return Number.isNaN(port) || port === 0 ? 5555 : port;
}

export function formatElapsed(seconds: number): string {
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${pad(Math.floor(seconds / 60))}:${pad(seconds % 60)}`;
}
