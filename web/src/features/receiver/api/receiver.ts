// The receiver window's commands of the phone receiver and of the window itself.

import type { ReceiverStatus, WindowState } from '@/features/receiver/types/receiver';
import type { VideoSize } from '@/features/receiver/utils/phone-input';
import { invoke, listen, type Unlisten } from '@/lib/bridge';

export const getReceiverStatus = () => invoke<ReceiverStatus>('get_receiver_status');
export const startReceiver = () => invoke<null>('start_receiver');
export const stopReceiver = () => invoke<null>('stop_receiver');
export const restartDiscoveryService = () => invoke<null>('restart_discovery_service');
export const getReceiverVideoSize = () => invoke<VideoSize | null>('get_receiver_video_size');
export const setReceiverMuted = (muted: boolean) => invoke<null>('set_receiver_muted', { muted });
export const applyReceiverWindowChrome = (showKeys: boolean) =>
  invoke<null>('apply_receiver_window_chrome', { showKeys });
export const applyReceiverWindowOrientation = (landscape: boolean, aspect: number | null) =>
  invoke<null>('apply_receiver_window_orientation', { landscape, aspect });
export const applyReceiverVerticalFullscreen = (fullscreen: boolean, aspect: number | null) =>
  invoke<null>('apply_receiver_vertical_fullscreen', { fullscreen, aspect });
export const setReceiverFullscreen = (fullscreen: boolean) =>
  invoke<null>('set_receiver_fullscreen', { fullscreen });
export const getReceiverWindowState = () => invoke<WindowState>('get_receiver_window_state');
export const applyReceiverWindowAlwaysOnTop = (enabled: boolean) =>
  invoke<null>('apply_receiver_window_always_on_top', { enabled });
export const applyReceiverWindowShape = (radius: number) =>
  invoke<null>('apply_receiver_window_shape', { radius });
export const logInfo = (msg: string) => invoke<null>('log_message', { msg, level: 'info' });
export const logWarn = (msg: string) => invoke<null>('log_message', { msg, level: 'warn' });

export const onReceiverStatus = (handler: (status: ReceiverStatus) => void): Unlisten =>
  listen<ReceiverStatus>('pontiro-receiver-status', handler);
export const onReceiverWindowShown = (handler: () => void): Unlisten =>
  listen('receiver-window-shown', handler);
