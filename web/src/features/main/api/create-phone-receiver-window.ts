// create_phone_receiver_window: opens the phone receiver window.

import { invoke } from '@/lib/bridge';

export function createPhoneReceiverWindow() {
  return invoke<null>('create_phone_receiver_window');
}
