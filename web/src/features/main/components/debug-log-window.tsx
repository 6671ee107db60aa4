// The unified log window: the session context, history polling at a cadence that follows the
// window's focus and visibility, and the log panel.

import { useCallback, useEffect, useRef, useState } from 'react';

import { getDebugDiagnostics } from '@/features/main/api/get-debug-diagnostics';
import { getRecentDebugLogHistory } from '@/features/main/api/get-recent-debug-log-history';
import { DebugLogPanel } from '@/features/main/components/debug-log-panel';
import {
  chooseRefreshMode,
  kRefreshPeriods,
  localTimeOf,
  type RefreshMode,
} from '@/features/main/utils/debug-log-view';
import {
  mergeHistory,
  setLogSessionId,
  type LogLevelName,
  type LogSource,
} from '@/lib/debug-log-store';
import { toast } from '@/lib/ui/notify';

const kModeNames: Record<RefreshMode, string> = {
  fast: '快速刷新',
  active: '前台刷新',
  idle: '后台节流',
};

export function DebugLogWindow() {
  const [sessionId, setSessionId] = useState('');
  const [debugEnabled, setDebugEnabled] = useState(false);
  const [debugMode, setDebugMode] = useState('');
  const [channel, setChannel] = useState('');
  const [loading, setLoading] = useState(false);
  const [lastLoad, setLastLoad] = useState('');
  const [mode, setMode] = useState<RefreshMode>('fast');
  const loadedOnce = useRef(false);
  const timer = useRef<{ id: number; period: number } | null>(null);

  const loadContext = useCallback(async () => {
    setLoading(true);
    try {
      const d = await getDebugDiagnostics();
      setSessionId(d.session_id ?? '');
      setDebugEnabled(d.runtime_debug_enabled === true);
      setDebugMode(d.debug_mode ?? '');
      setChannel(d.channel ?? '');
      setLogSessionId(d.session_id ?? '');
    } catch (error) {
      console.error('Failed to load debug log window diagnostics:', error);
      toast('error', '读取日志窗口调试信息失败');
    }
    setLoading(false);
  }, []);

  const loadHistory = useCallback(async () => {
    try {
      const history = await getRecentDebugLogHistory(500);
      mergeHistory(
        history.map((entry) => ({
          timestamp: entry.timestamp,
          source: entry.source as LogSource,
          level: entry.level as LogLevelName,
          message: entry.message,
          sessionId: entry.session_id ?? entry.sessionId ?? undefined,
        })),
      );
      loadedOnce.current = true;
      setLastLoad(new Date().toISOString());
    } catch (error) {
      console.error('Failed to load debug log history:', error);
    }
  }, []);

  useEffect(() => {
    document.title = 'Velmora投屏 - 统一日志';
    const pick = (): RefreshMode =>
      chooseRefreshMode(document.hidden, document.hasFocus(), loadedOnce.current);
    const schedule = (restart: boolean) => {
      const next = pick();
      setMode(next);
      const period = kRefreshPeriods[next];
      if (!restart && timer.current?.period === period) {
        return;
      }
      if (timer.current !== null) {
        window.clearInterval(timer.current.id);
      }
      timer.current = {
        period,
        id: window.setInterval(() => {
          void loadHistory().then(() => schedule(false));
        }, period),
      };
    };
    // The context, the history and the timer are the external systems this effect drives.
    // eslint-disable-next-line react-hooks/set-state-in-effect
    void Promise.all([loadContext(), loadHistory()]).then(() => schedule(false));
    schedule(true);
    const onChange = () => {
      void loadHistory();
      schedule(true);
    };
    window.addEventListener('focus', onChange);
    window.addEventListener('blur', onChange);
    document.addEventListener('visibilitychange', onChange);
    return () => {
      if (timer.current !== null) {
        window.clearInterval(timer.current.id);
        timer.current = null;
      }
      window.removeEventListener('focus', onChange);
      window.removeEventListener('blur', onChange);
      document.removeEventListener('visibilitychange', onChange);
    };
  }, [loadContext, loadHistory]);

  const or = (text: string) => text || '未知';
  return (
    <main className="debug-log-window">
      <header className="debug-log-header">
        <h1>统一实时日志</h1>
        <p>{` 会话 ${or(sessionId)} / 模式 ${or(debugMode)} / 渠道 ${or(channel)}`}</p>
        <p className="refresh-status" data-mode={mode}>
          {`${kModeNames[mode]} / ${lastLoad === '' ? '尚未刷新' : `最近 ${localTimeOf(lastLoad)}`}`}
        </p>
        <button
          type="button"
          disabled={loading}
          onClick={() => void Promise.all([loadContext(), loadHistory()])}
        >
          {loading ? '刷新中...' : '刷新上下文'}
        </button>
        {!debugEnabled && (
          <p className="debug-off-notice">
            当前运行时调试开关未开启，日志窗口仍可查看已有实时日志，但建议先在主窗口设置里开启“增强调试模式”。
          </p>
        )}
      </header>
      <DebugLogPanel currentSessionId={sessionId} />
    </main>
  );
}
