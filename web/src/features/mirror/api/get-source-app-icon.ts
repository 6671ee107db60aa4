// get_source_app_icon: a window source's 32 × 32 icon as Base64 PNG, or null.

import { invoke } from '@/lib/bridge';

export function getSourceAppIcon(sourceId: string) {
  return invoke<string | null>('get_source_app_icon', { sourceId });
}
