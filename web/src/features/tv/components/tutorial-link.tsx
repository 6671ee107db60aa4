// The link to a web search on turning on adb debugging on a television.

import { serviceSettings } from '@/lib/service-settings';
import { openExternal } from '@/lib/shell';
import { toast } from '@/lib/ui/notify';

export const kTutorialQuery = '如何打开电视adb';

export function TutorialLink({ text }: { text: string }) {
  const open = async () => {
    try {
      await openExternal(serviceSettings().webSearchUrl + encodeURIComponent(kTutorialQuery));
    } catch {
      toast('error', '打开教程失败，请稍后重试');
    }
  };
  return (
    <button type="button" className="tv-link" onClick={() => void open()}>
      {text}
    </button>
  );
}
