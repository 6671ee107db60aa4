// The phone receiver window (route "/phone-receiver"); until its screen lands, a placeholder.

import { UnavailableWindow } from '@/lib/ui/unavailable-panel';

export function PhoneReceiverWindow() {
  return <UnavailableWindow title="手机投屏到电脑" />;
}
