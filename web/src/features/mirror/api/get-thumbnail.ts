// get_thumbnail: a source's preview as Base64 PNG, null for an unknown source.

import { invoke } from '@/lib/bridge';

export function getThumbnail(sourceId: string) {
  return invoke<string | null>('get_thumbnail', { sourceId });
}
