// The storage bar of the information section: "12.5G" of "25G" is "50.0%".

const kUnits: Readonly<Record<string, number>> = {
  K: 1024,
  M: 1024 ** 2,
  G: 1024 ** 3,
  T: 1024 ** 4,
};

// A leading decimal number with an optional K/M/G/T unit; anything else counts as 0.
export function parseSize(text: string): number {
  const match = /^([\d.]+)([KMGT])?/i.exec(text);
  if (match === null) {
    return 0;
  }
  const value = Number.parseFloat(match[1]!);
  if (Number.isNaN(value)) {
    return 0;
  }
  return value * (match[2] === undefined ? 1 : kUnits[match[2].toUpperCase()]!);
}

export function storageUsage(used: string, total: string): string {
  if (used === '' || total === '') {
    return '0%';
  }
  const totalBytes = parseSize(total);
  if (totalBytes === 0) {
    return '0%';
  }
  return `${Math.min(100, (parseSize(used) / totalBytes) * 100).toFixed(1)}%`;
}
