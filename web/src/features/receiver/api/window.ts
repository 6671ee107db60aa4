// The receiver window's own window operations through the shell's window plugin.

import type { Monitor, Point, Size } from '@/features/receiver/utils/window-fit';
import { invoke, listen, type Unlisten } from '@/lib/bridge';

const call = <T>(command: string, args: Record<string, unknown> = {}) =>
  invoke<T>(`plugin:window|${command}`, args);

export const minimizeWindow = () => call<null>('minimize');
export const closeWindow = () => call<null>('close');
export const isAlwaysOnTop = () => call<boolean>('is_always_on_top');
export const isMaximized = () => call<boolean>('is_maximized');
export const innerSize = () => call<Size>('inner_size');
export const outerSize = () => call<Size>('outer_size');
export const outerPosition = () => call<Point>('outer_position');
export const innerPosition = () => call<Point>('inner_position');
export const scaleFactor = () => call<number>('scale_factor');
export const setSize = (size: Size) => call<null>('set_size', { value: size });
export const setMinSize = (size: Size) => call<null>('set_min_size', { value: size });
export const setPosition = (position: Point) => call<null>('set_position', { value: position });

// The monitor the window is on; null when the shell cannot tell.
export async function currentMonitor(): Promise<Monitor | null> {
  try {
    return await call<Monitor | null>('current_monitor');
  } catch {
    return null;
  }
}

// The shell tells the window's own page when it moved (its frame's origin), resized (its client
// area) or changed scale; physical pixels.
export const onWindowMoved = (handler: (position: Point) => void): Unlisten =>
  listen<Point>('velmora://move', handler);
export const onWindowResized = (handler: (size: Size) => void): Unlisten =>
  listen<Size>('velmora://resize', handler);
export const onWindowScaleChanged = (handler: () => void): Unlisten =>
  listen('velmora://scale-change', handler);
