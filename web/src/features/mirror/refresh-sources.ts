// Reloads the capture-source list and fetches every preview and window icon without waiting:
// known pictures stay by id until fresh ones arrive, and each answer lands on whatever list is
// current then, so a late answer for a source that has gone is dropped.

import { getSourceAppIcon } from '@/features/mirror/api/get-source-app-icon';
import { getThumbnail } from '@/features/mirror/api/get-thumbnail';
import { getVideoSources } from '@/features/mirror/api/get-video-sources';
import { mirrorStore } from '@/features/mirror/store';
import type { VideoSource } from '@/features/mirror/types/source';
import type { Store } from '@/lib/store';
import { toast } from '@/lib/ui/notify';

export type SourceState = { sources: VideoSource[]; selectedSourceId: string };

type Picture = 'thumbnail' | 'app_icon';

function storePicture<T extends SourceState>(
  store: Store<T>,
  id: string,
  field: Picture,
  value: string,
) {
  store.set((state) => {
    if (!state.sources.some((source) => source.id === id)) {
      return state;
    }
    return {
      ...state,
      sources: state.sources.map((source) =>
        source.id === id ? { ...source, [field]: value } : source,
      ),
    };
  });
}

function fetchPicture<T extends SourceState>(
  store: Store<T>,
  id: string,
  field: Picture,
  fetch: (id: string) => Promise<string | null>,
  failure: string,
) {
  fetch(id).then(
    (answer) => {
      if (typeof answer === 'string' && answer !== '') {
        storePicture(store, id, field, answer);
      }
    },
    (error: unknown) => console.warn(failure, id, String(error)),
  );
}

// The main window's refresh, on the mirroring store.
export function refreshSources(): Promise<void> {
  return refreshSourcesIn(mirrorStore);
}

export async function refreshSourcesIn<T extends SourceState>(store: Store<T>): Promise<void> {
  let fresh: VideoSource[];
  try {
    fresh = await getVideoSources();
  } catch (error) {
    console.error('Failed to load sources:', String(error));
    toast('warning', '无法获取投屏源列表');
    return;
  }
  const previous = new Map(store.get().sources.map((source) => [source.id, source]));
  const merged = fresh.map((source) => {
    const old = previous.get(source.id);
    return {
      ...source,
      thumbnail: old?.thumbnail ? old.thumbnail : source.thumbnail,
      app_icon: old?.app_icon ? old.app_icon : source.app_icon,
    };
  });
  store.set((state) => ({
    ...state,
    sources: merged,
    selectedSourceId:
      merged.length > 0 && state.selectedSourceId === '' ? merged[0]!.id : state.selectedSourceId,
  }));
  for (const source of merged) {
    fetchPicture(store, source.id, 'thumbnail', getThumbnail, 'Failed to load thumbnail for');
  }
  for (const source of merged) {
    if (source.id.startsWith('window-') && !source.app_icon) {
      fetchPicture(store, source.id, 'app_icon', getSourceAppIcon, 'Failed to load app icon for');
    }
  }
}
