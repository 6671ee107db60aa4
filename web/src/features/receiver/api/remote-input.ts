// The phone's remote control: its status, the switch, touches, keys and the pointer snapshot.

import type { RemoteControlStatus } from '@/features/receiver/types/receiver';
import { invoke } from '@/lib/bridge';

export type PointerState = {
  x: number;
  y: number;
  overReceiver: boolean;
  overCastSurface: boolean;
  castSurfacePressed: boolean;
  castSurfaceX: number;
  castSurfaceY: number;
  leftDown: boolean;
  leftPressed: boolean;
  leftReleased: boolean;
  rightPressed: boolean;
  middlePressed: boolean;
  surfacePressed: boolean;
  surfaceReleased: boolean;
  insidePhone: boolean;
  phoneX: number;
  phoneY: number;
  wheelDelta: number;
};

export type TouchAction = 'down' | 'move' | 'up' | 'cancel';
export type PhoneKey = 'back' | 'home' | 'enter';

export const getPointerState = () => invoke<PointerState>('get_receiver_pointer_state');
export const getRemoteControlStatus = () =>
  invoke<RemoteControlStatus>('get_receiver_remote_control_status');
export const setRemoteControlEnabled = (enabled: boolean) =>
  invoke<null>('set_receiver_remote_control_enabled', { enabled });
export const sendTouch = (action: TouchAction, x: number, y: number, seq: number) =>
  invoke<null>('send_receiver_touch_event', { action, x, y, seq });
export const sendKey = (key: PhoneKey, seq: number) =>
  invoke<null>('send_receiver_key', { key, seq });
export const grabWindowFocus = () => invoke<null>('grab_receiver_window_focus');
export const describeForegroundWindow = () => invoke<string>('describe_foreground_window');
