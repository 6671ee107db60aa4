// The television console window (route "/tv"); until its screen lands, a placeholder.

import { UnavailableWindow } from '@/lib/ui/unavailable-panel';

export function TVConsole() {
  return <UnavailableWindow title="电视控制台" />;
}
