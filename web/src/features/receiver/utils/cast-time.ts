// The cast bar's time texts and the seek hold-off.

export const kSeekHoldOffMs = 2500;

// Whole minutes, a colon and two-digit seconds; "--:--" when unknown.
export function castTimeText(ms: number): string {
  if (!Number.isFinite(ms) || ms < 0) {
    return '--:--';
  }
  const seconds = Math.floor(ms / 1000);
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`;
}

// The position the bar shows: the dragged one during the hold-off, else the status's.
export function shownPosition(
  held: boolean,
  dragged: number,
  reported: number | null | undefined,
): number {
  if (held) {
    return dragged;
  }
  return typeof reported === 'number' && reported >= 0 ? reported : dragged;
}

// A seek by the arrow keys: clamped to the duration.
export function steppedPosition(from: number, stepMs: number, durationMs: number): number {
  return Math.min(Math.max(from + stepMs, 0), Math.max(durationMs, 0));
}
