// The phone receiver window's screen: the waiting page while nothing plays, an empty stage
// under the native video surface while a phone or a cast plays, and the window's controls.
// Mutable flow state lives in refs read by the timers; what the page shows lives in state.

import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';

import {
  castControl,
  focusCastWebview,
  setCastMuted,
  type CastControlName,
} from '@/features/receiver/api/cast';
import {
  applyReceiverVerticalFullscreen,
  applyReceiverWindowAlwaysOnTop,
  applyReceiverWindowChrome,
  applyReceiverWindowOrientation,
  applyReceiverWindowShape,
  getReceiverStatus,
  getReceiverVideoSize,
  getReceiverWindowState,
  logInfo,
  onReceiverStatus,
  onReceiverWindowShown,
  restartDiscoveryService,
  setReceiverFullscreen,
  setReceiverMuted,
  startReceiver,
  stopReceiver,
} from '@/features/receiver/api/receiver';
import {
  describeForegroundWindow,
  getPointerState,
  getRemoteControlStatus,
  grabWindowFocus,
  sendKey,
  sendTouch,
  setRemoteControlEnabled,
  type PhoneKey,
  type TouchAction,
} from '@/features/receiver/api/remote-input';
import {
  updateCastVideoSurface,
  updateReceiverVideoSurface,
} from '@/features/receiver/api/surface';
import {
  closeWindow,
  currentMonitor,
  innerSize,
  isAlwaysOnTop,
  isMaximized,
  minimizeWindow,
  onWindowMoved,
  onWindowResized,
  onWindowScaleChanged,
  outerPosition,
  outerSize,
  scaleFactor,
  setMinSize,
  setPosition,
  setSize,
} from '@/features/receiver/api/window';
import { AudioCard, CastBar } from '@/features/receiver/components/cast-panels';
import { kReceiverIcons } from '@/features/receiver/components/icons';
import { WaitingPage } from '@/features/receiver/components/waiting-page';
import { useCast } from '@/features/receiver/hooks/use-cast';
import { useVerticalDrag } from '@/features/receiver/hooks/use-vertical-drag';
import { kResizeEdges, useWindowResize } from '@/features/receiver/hooks/use-window-resize';
import {
  kControlPlayPause,
  kControlSeek,
  type CastPlayback,
  type ReceiverStatus,
  type RemoteControlStatus,
} from '@/features/receiver/types/receiver';
import {
  kSeekHoldOffMs,
  shownPosition,
  steppedPosition,
} from '@/features/receiver/utils/cast-time';
import {
  createWheelGate,
  isCapturedAlready,
  isRepeat,
  kDoubleClickMs,
  kDoubleClickPx,
  mapToPhone,
  sampleOrientation,
  wheelSwipe,
  type OrientationSampler,
  type PhonePoint,
} from '@/features/receiver/utils/phone-input';
import {
  computeCutouts,
  createSurfacePlacer,
  surfaceRect,
  videoRadius,
  windowRadius,
  type CutoutSource,
  type SurfacePlacer,
} from '@/features/receiver/utils/surface-placement';
import {
  fitCastWindow,
  kMinWindow,
  minimumFor,
  placeInWorkArea,
  sizedWindowSize,
  type Chrome,
  type Monitor,
  type Size,
} from '@/features/receiver/utils/window-fit';
import { clampStoredX } from '@/features/receiver/utils/window-resize';
import { storeGet, storeSave, storeSet } from '@/lib/shell';

export const kAutoHideMs = 3000;
export const kTopRevealPx = 24;
export const kProximityPx = 8;
const kPointerPollMs = 32;
const kRemotePollMs = 1000;
const kOrientationPollMs = 200;
const kTapUpMs = 35;
const kMoveGapMs = 30;

const kInitialStatus: ReceiverStatus = {
  phase: 'stopped',
  label: '正在读取接收服务状态',
  bindIp: null,
  ssid: null,
  connected: false,
  error: null,
};

const kNoRemote: RemoteControlStatus = {
  connected: false,
  authenticated: false,
  enabled: false,
  accessibilityEnabled: false,
  imeEnabled: false,
  imeSelected: false,
  textState: null,
  textStateRevision: 0,
  error: null,
  errorOperation: null,
};

const ignore = () => {};

async function storeWrite(key: string, value: unknown): Promise<void> {
  try {
    await storeSet(key, value);
    await storeSave();
  } catch {
    // The page works on without it.
  }
}

const remoteReady = (r: RemoteControlStatus) =>
  r.connected && r.authenticated && r.accessibilityEnabled;

const isCastVideo = (p: CastPlayback | undefined | null): p is CastPlayback =>
  !!p && p.active && (p.kind === 'video' || p.kind === 'mirror');

const kControlSelector = 'button, input, select, textarea, a, [role="toolbar"], .receiver-cast-bar';

function onControl(target: EventTarget | Element | null): boolean {
  return target instanceof Element && target.closest(kControlSelector) !== null;
}

// The element under a client point; null where the engine cannot tell.
function elementAt(x: number, y: number): Element | null {
  return typeof document.elementFromPoint === 'function' ? document.elementFromPoint(x, y) : null;
}

function near(element: Element | null, x: number, y: number): boolean {
  if (!element) {
    return false;
  }
  const r = element.getBoundingClientRect();
  if (r.width === 0 || r.height === 0) {
    return false;
  }
  return (
    x >= r.left - kProximityPx &&
    x <= r.right + kProximityPx &&
    y >= r.top - kProximityPx &&
    y <= r.bottom + kProximityPx
  );
}

export function PhoneReceiver() {
  const { status: castStatus, metadata } = useCast();
  const [status, setStatus] = useState<ReceiverStatus>(kInitialStatus);
  const [muted, setMuted] = useState(false);
  const [pinned, setPinned] = useState(false);
  const [fullscreen, setFullscreen] = useState(false);
  const [vertical, setVertical] = useState(false);
  const [castFullscreen, setCastFullscreen] = useState(false);
  const [controlsVisible, setControlsVisible] = useState(false);
  const [landscape, setLandscape] = useState(false);
  const [restarting, setRestarting] = useState(false);
  const [disconnecting, setDisconnecting] = useState(false);
  const [castMuted, setCastMutedFlag] = useState(false);
  const [dlnaHold, setDlnaHold] = useState(false);
  const [playPauseBusy, setPlayPauseBusy] = useState(false);
  const [stopBusy, setStopBusy] = useState(false);
  // The failed control's playback (protocol|token) and text; another playback clears it.
  const [controlError, setControlError] = useState({ key: '', text: '' });
  const [remoteHint, setRemoteHint] = useState('');
  const [remote, setRemote] = useState<RemoteControlStatus>(kNoRemote);
  const [seekDragged, setSeekDragged] = useState(0);
  // The playback (protocol|token) whose seek hold-off runs; empty: none.
  const [seekHeldFor, setSeekHeldFor] = useState('');
  const [volume, setVolume] = useState(100);

  const playback = castStatus?.playback ?? null;
  const phoneSession = status.connected;
  const castVideo = isCastVideo(playback);
  const audioCast = !!playback?.active && playback.kind === 'audio';
  const castMode = castVideo || dlnaHold;
  const idle = !phoneSession && !castVideo;
  const immersive = fullscreen || vertical || (castMode && castFullscreen);
  const ready = remoteReady(remote);
  const tokenKey = `${playback?.protocol ?? ''}|${playback?.token ?? ''}`;
  const hint = remoteHint || (controlError.key === tokenKey ? controlError.text : '');

  const volumeDragging = useRef(false);
  const resize = useWindowResize();
  const stageRef = useRef<HTMLDivElement | null>(null);
  const toolbarRef = useRef<HTMLDivElement | null>(null);
  const castBarRef = useRef<HTMLDivElement | null>(null);
  const hintRef = useRef<HTMLDivElement | null>(null);

  // The latest render's values, for timers and listeners.
  const current = {
    status,
    muted,
    fullscreen,
    vertical,
    castFullscreen,
    controlsVisible,
    castVideo,
    castMode,
    idle,
    immersive,
    phoneSession,
    playback,
    remote,
    castMuted,
    landscape,
    seekDragged,
    playPauseBusy,
  };
  const live = useRef(current);
  useLayoutEffect(() => {
    live.current = current;
  });

  const flow = useRef({
    disconnecting: false,
    restarting: false,
    overControls: false,
    controlPressed: false,
    nearControls: false,
    hideTimer: 0,
    orientation: { landscape: false, candidate: null, count: 0 } as OrientationSampler,
    seq: 0,
    touching: false,
    lastTouch: null as PhonePoint | null,
    lastMove: 0,
    leftWasDown: false,
    pollBusy: false,
    capturedClick: null as { time: number; x: number; y: number } | null,
    barClick: null as { time: number; x: number; y: number } | null,
    barTimer: 0,
    stageClick: null as { time: number; x: number; y: number } | null,
    stageTimer: 0,
    autoEnableTried: false,
    textRevision: -1,
    lastPointer: { x: -1, y: -1 },
    lastGeometry: '',
    windowGeometry: '',
    shapeFrame: 0,
    fitted: false,
    baseline: null as { x: number; y: number; width: number; height: number } | null,
    restore: null as { x: number; y: number; width: number; height: number } | null,
    userAdjusted: false,
    castToggleBusy: false,
    holdOffUntil: 0,
    keyboardControl: false,
    inputBarKey: '',
    textFocused: false,
    textCursor: 0,
    holdTimer: 0,
    focusBusy: false,
    wheelGate: createWheelGate(),
    verticalX: { portrait: null as number | null, landscape: null as number | null },
  });

  const verticalDrag = useVerticalDrag({
    vertical: () => live.current.vertical,
    remember: (x) => {
      const stored = flow.current.verticalX;
      if (live.current.landscape) {
        stored.landscape = x;
      } else {
        stored.portrait = x;
      }
    },
    save: (x) =>
      void storeWrite(
        live.current.landscape
          ? 'receiver_vertical_fullscreen_x_landscape'
          : 'receiver_vertical_fullscreen_x',
        x,
      ),
  });

  // The seek hold-off: the dragged position is shown, and reported ones ignored, for 2500 ms.
  const holdSeek = useCallback((ms: number) => {
    const f = flow.current;
    setSeekDragged(ms);
    f.holdOffUntil = performance.now() + kSeekHoldOffMs;
    const p = live.current.playback;
    setSeekHeldFor(`${p?.protocol ?? ''}|${p?.token ?? ''}`);
    window.clearTimeout(f.holdTimer);
    f.holdTimer = window.setTimeout(() => setSeekHeldFor(''), kSeekHoldOffMs);
  }, []);

  // Surface placement (step 1 of the geometry).
  const placeSurface = useCallback(() => {
    const stage = stageRef.current;
    const v = live.current;
    const ratio = window.devicePixelRatio || 1;
    if (!stage) {
      return;
    }
    const b = stage.getBoundingClientRect();
    const rect = { left: b.left, top: b.top, width: b.width, height: b.height };
    const sources: CutoutSource[] = [];
    if (!v.idle) {
      const radiusOf = (el: Element) =>
        Number.parseFloat(getComputedStyle(el).borderTopLeftRadius) || 0;
      const boxOf = (el: Element) => {
        const r = el.getBoundingClientRect();
        return { left: r.left, top: r.top, width: r.width, height: r.height };
      };
      const toolbar = toolbarRef.current;
      if (v.controlsVisible && toolbar) {
        if (toolbar.classList.contains('bare')) {
          toolbar
            .querySelectorAll('button')
            .forEach((button) =>
              sources.push({ rect: boxOf(button), ownShape: true, cornerRadius: radiusOf(button) }),
            );
        } else {
          sources.push({ rect: boxOf(toolbar), ownShape: false, cornerRadius: 0 });
        }
      }
      if (v.controlsVisible && v.castVideo && castBarRef.current) {
        sources.push({
          rect: boxOf(castBarRef.current),
          ownShape: true,
          cornerRadius: radiusOf(castBarRef.current),
        });
      }
      if (hintRef.current) {
        sources.push({ rect: boxOf(hintRef.current), ownShape: false, cornerRadius: 0 });
      }
    }
    const cutouts = computeCutouts(rect, sources, ratio);
    const area = surfaceRect(rect, ratio);
    if (v.castVideo) {
      void updateCastVideoSurface({
        ...area,
        visible: true,
        cutouts,
        radius: videoRadius(v.castFullscreen, ratio),
      }).catch(ignore);
      return;
    }
    const text = `${Math.round(b.left)},${Math.round(b.top)},${Math.round(b.width)}x${Math.round(b.height)}`;
    if (text !== flow.current.lastGeometry) {
      flow.current.lastGeometry = text;
      void logInfo(
        `[Pontiro Control] 视频浮层几何 ${text} 沉浸=${v.fullscreen}/${v.vertical}`,
      ).catch(ignore);
    }
    void updateReceiverVideoSurface({
      ...area,
      visible: v.phoneSession,
      cutouts,
      radius: videoRadius(v.fullscreen || v.vertical, ratio),
    }).catch(ignore);
  }, []);

  const placerRef = useRef<SurfacePlacer | null>(null);
  const placer = useCallback(() => {
    placerRef.current ??= createSurfacePlacer(() => placeSurface(), {
      now: () => performance.now(),
      setTimeout: (fn, ms) => window.setTimeout(fn, ms),
      clearTimeout: (id) => window.clearTimeout(id),
      requestFrame: (fn) => window.requestAnimationFrame(fn),
      cancelFrame: (id) => window.cancelAnimationFrame(id),
    });
    return placerRef.current;
  }, [placeSurface]);
  const surfaceNextFrame = useCallback(() => placer().nextFrame(), [placer]);
  const surfaceThrottled = useCallback(() => placer().throttled(), [placer]);

  const applyWindowShape = useCallback(async () => {
    const v = live.current;
    const maximised = await isMaximized().catch(() => false);
    const square = v.fullscreen || v.vertical || v.castFullscreen || maximised;
    void applyReceiverWindowShape(windowRadius(square, window.devicePixelRatio || 1)).catch(ignore);
  }, []);

  // Controls (step 7).
  const cancelHide = useCallback(() => {
    window.clearTimeout(flow.current.hideTimer);
    flow.current.hideTimer = 0;
  }, []);

  const scheduleAutoHide = useCallback(() => {
    cancelHide();
    const v = live.current;
    const f = flow.current;
    if ((v.idle && !v.castMode) || f.overControls || f.controlPressed) {
      return;
    }
    const fire = () => {
      if (flow.current.nearControls || flow.current.controlPressed) {
        flow.current.hideTimer = window.setTimeout(fire, kAutoHideMs);
        return;
      }
      flow.current.hideTimer = 0;
      setControlsVisible(false);
      surfaceThrottled();
    };
    f.hideTimer = window.setTimeout(fire, kAutoHideMs);
  }, [cancelHide, surfaceThrottled]);

  const showControls = useCallback(() => {
    const v = live.current;
    if (!v.phoneSession && !v.fullscreen && !v.vertical && !v.castMode) {
      return;
    }
    if (!v.controlsVisible) {
      setControlsVisible(true);
      window.requestAnimationFrame(() => surfaceThrottled());
    }
    scheduleAutoHide();
  }, [scheduleAutoHide, surfaceThrottled]);

  const hideNow = useCallback(() => {
    cancelHide();
    setControlsVisible(false);
    surfaceThrottled();
  }, [cancelHide, surfaceThrottled]);

  // Status (step 2).
  const applyStatus = useCallback(
    (next: ReceiverStatus) => {
      const was = live.current.status.connected;
      live.current.status = next;
      setStatus(next);
      if (next.connected) {
        if (!was) {
          setControlsVisible(true);
          void setReceiverMuted(live.current.muted).catch(ignore);
        }
        scheduleAutoHide();
      } else {
        const f = flow.current;
        f.touching = false;
        f.lastTouch = null;
        f.autoEnableTried = false;
        f.textRevision = -1;
        f.textFocused = false;
        f.textCursor = 0;
        setRemote((r) => ({ ...r, enabled: false, textState: null }));
        cancelHide();
        setControlsVisible(false);
        f.overControls = false;
      }
      window.requestAnimationFrame(() => surfaceNextFrame());
    },
    [cancelHide, scheduleAutoHide, surfaceNextFrame],
  );

  const syncWindowState = useCallback(async () => {
    try {
      const state = await getReceiverWindowState();
      if (live.current.castMode) {
        setCastFullscreen(state.fullscreen);
        setFullscreen(false);
      } else {
        setFullscreen(state.fullscreen);
      }
      setVertical(state.verticalFullscreen);
      return state;
    } catch {
      return null;
    }
  }, []);

  // Touches and keys (remote input).
  const nextSeq = () => {
    flow.current.seq += 1;
    return flow.current.seq;
  };

  const remotePoll = useRef<() => Promise<void>>(async () => {});

  const touch = useCallback((action: TouchAction, point: PhonePoint | null) => {
    const at = point ?? flow.current.lastTouch ?? { x: 0, y: 0 };
    return sendTouch(action, at.x, at.y, nextSeq()).catch((error: unknown) => {
      setRemoteHint(String(error));
      void remotePoll.current();
    });
  }, []);

  const tap = useCallback(
    (point: PhonePoint) => {
      void touch('down', point);
      window.setTimeout(() => void touch('up', point), kTapUpMs);
    },
    [touch],
  );

  const phoneKey = useCallback(
    async (key: PhoneKey) => {
      setRemoteHint('');
      showControls();
      try {
        if (!live.current.remote.enabled) {
          await setRemoteControlEnabled(true);
          setRemote((r) => ({ ...r, enabled: true }));
          live.current.remote = { ...live.current.remote, enabled: true };
        }
        await sendKey(key, nextSeq());
      } catch (error) {
        setRemoteHint(String(error));
        void remotePoll.current();
      }
    },
    [showControls],
  );

  const swipe = useCallback(
    (at: PhonePoint, downward: boolean) => {
      if (!flow.current.wheelGate(performance.now())) {
        return;
      }
      void logInfo(
        `[Pontiro Control] PC 已捕获滚轮，${downward ? '向下' : '向上'}滑动 y=${at.y.toFixed(3)}`,
      ).catch(ignore);
      const { start, end } = wheelSwipe(at, downward);
      void touch('down', start);
      window.setTimeout(() => void touch('up', end), kTapUpMs);
    },
    [touch],
  );

  const mapPoint = useCallback(async (x: number, y: number, forced: boolean) => {
    const stage = stageRef.current;
    if (!stage) {
      return null;
    }
    if (!forced && onControl(elementAt(x, y))) {
      return null;
    }
    const size = await getReceiverVideoSize().catch(() => null);
    const b = stage.getBoundingClientRect();
    return mapToPhone(
      { x, y },
      { left: b.left, top: b.top, width: b.width, height: b.height },
      size,
      forced,
    );
  }, []);

  // Full screen and vertical full screen of the phone mode (step 6).
  const togglePhoneFullscreen = useCallback(async () => {
    const v = live.current;
    const next = !v.fullscreen;
    if (next && v.vertical) {
      setVertical(false);
      await applyReceiverVerticalFullscreen(false, null).catch(ignore);
    }
    await setReceiverFullscreen(next).catch(ignore);
    await syncWindowState();
    void storeWrite('receiver_window_shape', next ? 'fullscreen' : 'window');
    void applyWindowShape();
    if (!next) {
      void applyReceiverWindowChrome(remoteReady(live.current.remote)).catch(ignore);
    }
    window.requestAnimationFrame(() => {
      surfaceNextFrame();
      showControls();
    });
  }, [applyWindowShape, showControls, surfaceNextFrame, syncWindowState]);

  const restoreVerticalX = useCallback(async () => {
    const stored = live.current.landscape
      ? flow.current.verticalX.landscape
      : flow.current.verticalX.portrait;
    if (stored === null) {
      return;
    }
    const [size, monitor, position] = await Promise.all([
      outerSize().catch(() => null),
      currentMonitor(),
      outerPosition().catch(() => null),
    ]);
    if (!size || !monitor || !position) {
      return;
    }
    const x = clampStoredX(stored, size.width, {
      x: monitor.position.x,
      width: monitor.size.width,
    });
    await setPosition({ x, y: position.y }).catch(ignore);
  }, []);

  const toggleVertical = useCallback(async () => {
    const v = live.current;
    const next = !v.vertical;
    if (next && v.fullscreen) {
      setFullscreen(false);
      await setReceiverFullscreen(false).catch(ignore);
      await syncWindowState();
    }
    const size = await getReceiverVideoSize().catch(() => null);
    const aspect = size && size.contentHeight > 0 ? size.contentWidth / size.contentHeight : null;
    try {
      await applyReceiverVerticalFullscreen(next, aspect);
      setVertical(next);
      live.current.vertical = next;
      if (next) {
        await restoreVerticalX();
      }
      void storeWrite('receiver_window_shape', next ? 'vertical' : 'window');
    } catch {
      // The flag follows only a layout that happened.
    }
    void applyWindowShape();
    window.requestAnimationFrame(() => {
      surfaceNextFrame();
      showControls();
    });
  }, [applyWindowShape, restoreVerticalX, showControls, surfaceNextFrame, syncWindowState]);

  // Cast controls.
  const guardedControl = useCallback(
    async (
      control: CastControlName,
      positionMs: number | null = null,
      value: number | null = null,
    ) => {
      const p = live.current.playback;
      if (!p?.active || !p.protocol) {
        return;
      }
      const key = `${p.protocol}|${p.token}`;
      setControlError({ key, text: '' });
      try {
        await castControl(p, control, positionMs, value);
      } catch (error) {
        console.error('cast 播放控制失败:', String(error));
        const now = live.current.playback;
        if (now && now.token === p.token && now.protocol === p.protocol) {
          setControlError({ key, text: '投屏控制未成功，请重试' });
        }
      }
    },
    [],
  );

  const castPlayPause = useCallback(async () => {
    const v = live.current;
    const p = v.playback;
    if (v.playPauseBusy || !p || (p.controls & kControlPlayPause) === 0) {
      return;
    }
    setPlayPauseBusy(true);
    try {
      await guardedControl(p.state === 'playing' ? 'pause' : 'play');
    } finally {
      setPlayPauseBusy(false);
    }
  }, [guardedControl]);

  const cancelStageClick = useCallback(() => {
    window.clearTimeout(flow.current.stageTimer);
    flow.current.stageClick = null;
  }, []);

  const castStop = useCallback(async () => {
    if (stopBusyRef.current) {
      return;
    }
    cancelStageClick();
    stopBusyRef.current = true;
    setStopBusy(true);
    await guardedControl('stop');
    stopBusyRef.current = false;
    setStopBusy(false);
  }, [cancelStageClick, guardedControl]);
  const stopBusyRef = useRef(false);

  const castMuteToggle = useCallback(async () => {
    const next = !live.current.castMuted;
    try {
      await setCastMuted(next);
      setCastMutedFlag(next);
    } catch (error) {
      console.error('cast 本地静音失败:', String(error));
    }
  }, []);

  const restoreFocus = useCallback(async (reason: string) => {
    if (!live.current.castMode || document.hasFocus() || flow.current.focusBusy) {
      return;
    }
    flow.current.focusBusy = true;
    try {
      if (await focusCastWebview()) {
        void logInfo(`[Cast] 恢复页面焦点 reason=${reason}`).catch(ignore);
      }
    } catch (error) {
      console.error('[Cast] 恢复页面焦点失败:', String(error));
    } finally {
      flow.current.focusBusy = false;
    }
  }, []);

  const pageChrome = (): Chrome => {
    const stage = stageRef.current;
    if (!stage) {
      return null;
    }
    const s = stage.getBoundingClientRect();
    return {
      page: { width: window.innerWidth, height: window.innerHeight },
      stage: { width: s.width, height: s.height },
    };
  };

  const sizedWindowSet = useCallback(async (size: Size, monitor: Monitor | null) => {
    const sized = sizedWindowSize(size, monitor, pageChrome());
    await setMinSize(minimumFor(sized));
    await setSize(sized);
  }, []);

  const placeWindow = useCallback(async (centre: boolean, monitor?: Monitor | null) => {
    const m = monitor ?? (await currentMonitor());
    const [position, size, scale] = await Promise.all([
      outerPosition().catch(() => null),
      outerSize().catch(() => null),
      scaleFactor().catch(() => 1),
    ]);
    if (!m || !position || !size) {
      return;
    }
    const next = placeInWorkArea(position, size, m.workArea, scale || 1, centre);
    if (next.x !== position.x || next.y !== position.y) {
      await setPosition(next).catch(ignore);
    }
  }, []);

  const fitToVideo = useCallback(
    async (restoring: boolean, targetHeight: number | null): Promise<boolean> => {
      try {
        const v = live.current;
        const p = v.playback;
        if (
          !isCastVideo(p) ||
          !p.videoWidth ||
          !p.videoHeight ||
          v.fullscreen ||
          v.vertical ||
          v.castFullscreen
        ) {
          return false;
        }
        const monitor = await currentMonitor();
        if (!monitor) {
          return false;
        }
        const size = fitCastWindow({
          videoWidth: p.videoWidth,
          videoHeight: p.videoHeight,
          monitor,
          restoring,
          targetHeight,
          chrome: pageChrome(),
        });
        if (!live.current.castVideo || live.current.castFullscreen) {
          return false;
        }
        await sizedWindowSet(size, monitor);
        await placeWindow(!restoring, monitor);
        if (!restoring) {
          const [position, inner] = await Promise.all([outerPosition(), innerSize()]);
          flow.current.baseline = { ...position, ...inner };
        }
        window.requestAnimationFrame(() => surfaceThrottled());
        return true;
      } catch (error) {
        console.error('cast 窗口比例调整失败:', String(error));
        return false;
      }
    },
    [placeWindow, sizedWindowSet, surfaceThrottled],
  );

  const toggleCastFullscreen = useCallback(async () => {
    const f = flow.current;
    if (f.castToggleBusy) {
      return;
    }
    f.castToggleBusy = true;
    const before = live.current.castFullscreen;
    const entering = !live.current.castFullscreen && !live.current.fullscreen;
    try {
      if (entering) {
        const [position, inner] = await Promise.all([outerPosition(), innerSize()]);
        const rect = { ...position, ...inner };
        const b = f.baseline;
        if (
          b &&
          (Math.abs(rect.width - b.width) > 1 ||
            Math.abs(rect.height - b.height) > 1 ||
            Math.abs(rect.x - b.x) > 1 ||
            Math.abs(rect.y - b.y) > 1)
        ) {
          f.userAdjusted = true;
        }
        f.restore = rect;
        resize.end();
      }
      setCastFullscreen(entering);
      live.current.castFullscreen = entering;
      await setReceiverFullscreen(entering);
      setFullscreen(false);
      live.current.fullscreen = false;
      if (!entering) {
        const monitor = await currentMonitor();
        if (f.userAdjusted && f.restore) {
          await setPosition({ x: f.restore.x, y: f.restore.y });
          await sizedWindowSet({ width: f.restore.width, height: f.restore.height }, null);
          f.fitted = true;
        } else if (live.current.castMode && !live.current.castVideo && f.restore) {
          await sizedWindowSet({ width: f.restore.width, height: f.restore.height }, monitor);
          await setPosition({ x: f.restore.x, y: f.restore.y });
          await placeWindow(false, monitor);
        } else if (!(await fitToVideo(true, f.restore?.height ?? null))) {
          const inner = await innerSize();
          await sizedWindowSet(inner, monitor);
          await placeWindow(false, monitor);
        }
        const [position, inner] = await Promise.all([outerPosition(), innerSize()]);
        f.baseline = { ...position, ...inner };
      }
      void applyWindowShape();
      void restoreFocus('fullscreen');
      surfaceThrottled();
      window.setTimeout(surfaceThrottled, 100);
      window.setTimeout(surfaceThrottled, 300);
      showControls();
    } catch (error) {
      setCastFullscreen(before);
      console.error('cast 全屏切换失败:', String(error));
    } finally {
      f.castToggleBusy = false;
    }
  }, [
    applyWindowShape,
    fitToVideo,
    placeWindow,
    restoreFocus,
    showControls,
    sizedWindowSet,
    surfaceThrottled,
    resize,
  ]);

  // Cast stage click (the poll reports presses on the cast surface).
  const castStageClick = useCallback(
    (x: number, y: number) => {
      const stage = stageRef.current;
      if (!stage) {
        return;
      }
      const b = stage.getBoundingClientRect();
      if (x < b.left || x > b.right || y < b.top || y > b.bottom) {
        return;
      }
      const v = live.current;
      const f = flow.current;
      if (
        (v.controlsVisible && (near(castBarRef.current, x, y) || near(toolbarRef.current, x, y))) ||
        f.controlPressed ||
        onControl(elementAt(x, y))
      ) {
        cancelStageClick();
        return;
      }
      void restoreFocus('stage');
      const now = { time: performance.now(), x, y };
      if (isRepeat(f.stageClick, now, kDoubleClickMs, kDoubleClickPx)) {
        cancelStageClick();
        void toggleCastFullscreen();
        return;
      }
      f.stageClick = now;
      window.clearTimeout(f.stageTimer);
      const p = v.playback;
      f.stageTimer = window.setTimeout(() => {
        f.stageClick = null;
        const current = live.current.playback;
        if (
          !isCastVideo(current) ||
          !p ||
          current.token !== p.token ||
          current.protocol !== p.protocol
        ) {
          return;
        }
        if (current.kind === 'video' && (current.controls & kControlPlayPause) !== 0) {
          void castPlayPause();
        } else if (live.current.controlsVisible) {
          hideNow();
        } else {
          showControls();
        }
      }, kDoubleClickMs);
    },
    [cancelStageClick, castPlayPause, hideNow, restoreFocus, showControls, toggleCastFullscreen],
  );

  // A click on the bars around the phone picture (phone mode).
  const barClick = useCallback(
    (x: number, y: number) => {
      const f = flow.current;
      const now = { time: performance.now(), x, y };
      if (isRepeat(f.barClick, now, kDoubleClickMs, kDoubleClickPx)) {
        f.barClick = null;
        window.clearTimeout(f.barTimer);
        void togglePhoneFullscreen();
        return;
      }
      f.barClick = now;
      if (live.current.fullscreen) {
        window.clearTimeout(f.barTimer);
        f.barTimer = window.setTimeout(() => {
          f.barClick = null;
          if (live.current.controlsVisible) {
            hideNow();
          } else {
            showControls();
          }
        }, kDoubleClickMs);
      }
    },
    [hideNow, showControls, togglePhoneFullscreen],
  );

  // Restart and disconnect flows (step 8).
  const restartFlow = useCallback(async () => {
    if (flow.current.restarting) {
      return;
    }
    flow.current.restarting = true;
    setRestarting(true);
    try {
      await restartDiscoveryService();
      applyStatus(await getReceiverStatus());
    } catch (error) {
      applyStatus({
        ...live.current.status,
        phase: 'failed',
        label: '启动失败',
        connected: false,
        error: String(error),
      });
    } finally {
      flow.current.restarting = false;
      setRestarting(false);
    }
  }, [applyStatus]);

  const disconnectFlow = useCallback(async () => {
    if (flow.current.disconnecting) {
      return;
    }
    flow.current.disconnecting = true;
    setDisconnecting(true);
    cancelHide();
    applyStatus({
      ...live.current.status,
      phase: 'listening',
      label: '等待手机连接',
      connected: false,
      error: null,
    });
    try {
      await stopReceiver();
      await startReceiver();
      applyStatus(await getReceiverStatus());
    } catch {
      // The status events tell what happened.
    } finally {
      flow.current.disconnecting = false;
      setDisconnecting(false);
    }
  }, [applyStatus, cancelHide]);

  const toggleReceiverMute = useCallback(async () => {
    const next = !live.current.muted;
    try {
      await setReceiverMuted(next);
      setMuted(next);
      void storeWrite('receiver_muted', next);
    } catch {
      // The flag stays as it was.
    }
    showControls();
  }, [showControls]);

  const togglePin = useCallback(async () => {
    const next = !pinnedRef.current;
    try {
      await applyReceiverWindowAlwaysOnTop(next);
      pinnedRef.current = next;
      setPinned(next);
    } catch {
      // The flag stays as it was.
    }
    showControls();
  }, [showControls]);
  const pinnedRef = useRef(false);

  // The phone's text field took the focus: the window takes the keyboard (remote input, step 9).
  const grabKeyboard = useCallback(() => {
    const f = flow.current;
    if (!live.current.remote.enabled || !f.keyboardControl) {
      return;
    }
    void (async () => {
      let failure: string | null = null;
      try {
        await grabWindowFocus();
      } catch (error) {
        failure = String(error);
      }
      window.setTimeout(() => {
        const focused = document.hasFocus();
        void logInfo(
          `[Pontiro Control] PC 抢前台结果 hasFocus=${focused} 输入框已聚焦=false${
            failure === null ? '' : ` 调用失败(${failure})`
          }`,
        ).catch(ignore);
        if (!focused) {
          void describeForegroundWindow()
            .then((text) => logInfo(`[Pontiro Control] PC 抢前台后仍失活 → ${text}`))
            .catch(ignore);
        }
      }, 120);
    })();
  }, []);

  // Remote-control poll (remote input, step 8).
  useLayoutEffect(() => {
    remotePoll.current = async () => {
      let next: RemoteControlStatus;
      try {
        next = await getRemoteControlStatus();
      } catch {
        return;
      }
      const f = flow.current;
      const isReady = remoteReady(next);
      if (!isReady) {
        f.autoEnableTried = false;
      }
      live.current.remote = next;
      setRemote(next);
      setRemoteHint(next.errorOperation === 'text' && next.error ? next.error : '');
      if (next.textStateRevision !== f.textRevision) {
        f.textRevision = next.textStateRevision;
        const focused = next.textState?.focused === true;
        f.textCursor = Math.max(next.textState?.cursor ?? 0, 0);
        if (focused !== f.textFocused) {
          f.textFocused = focused;
          if (focused) {
            grabKeyboard();
          }
        }
      }
      if (isReady && !next.enabled && !f.autoEnableTried) {
        f.autoEnableTried = true;
        try {
          await setRemoteControlEnabled(true);
          live.current.remote = { ...live.current.remote, enabled: true };
          setRemote((r) => ({ ...r, enabled: true }));
          setRemoteHint('');
          if (f.textFocused) {
            grabKeyboard();
          }
        } catch (error) {
          setRemoteHint(String(error));
        }
      }
      const barKey = `${isReady}|${f.textFocused}|${f.keyboardControl}`;
      if (barKey !== f.inputBarKey) {
        f.inputBarKey = barKey;
        void logInfo(
          `[Pontiro Control] PC 输入条收起（反控就绪=${isReady} 手机焦点=${f.textFocused} 反控已开=${live.current.remote.enabled} 键盘开关=${f.keyboardControl}）`,
        ).catch(ignore);
      }
      if (next.enabled) {
        surfaceNextFrame();
      }
    };
  });

  // Pointer poll (remote input, step 3).
  const pointerPoll = useCallback(async () => {
    const f = flow.current;
    if (f.pollBusy) {
      return;
    }
    f.pollBusy = true;
    const pressedAtStart = f.controlPressed;
    try {
      const s = await getPointerState();
      const ratio = window.devicePixelRatio || 1;
      const x = s.x / ratio;
      const y = s.y / ratio;
      const v = live.current;
      if (f.controlPressed && pressedAtStart && !s.leftDown) {
        f.controlPressed = false;
      }
      const nearNow = near(toolbarRef.current, x, y) || near(castBarRef.current, x, y);
      f.nearControls = nearNow;
      const over = v.castMode ? s.overReceiver : true;
      if (v.immersive) {
        if ((y <= kTopRevealPx && over) || nearNow || f.controlPressed) {
          showControls();
        } else if (v.controlsVisible && !f.overControls) {
          hideNow();
        }
      } else if (v.castVideo) {
        const moved = Math.abs(x - f.lastPointer.x) > 1 || Math.abs(y - f.lastPointer.y) > 1;
        const inside = x >= 0 && y >= 0 && x <= window.innerWidth && y <= window.innerHeight;
        if ((moved && inside) || nearNow) {
          showControls();
        } else if (!inside && !f.overControls && !f.controlPressed && v.controlsVisible) {
          hideNow();
        }
      }
      f.lastPointer = { x, y };
      const fresh = (s.leftDown || s.leftPressed) && !f.leftWasDown;
      if (!v.phoneSession) {
        if (
          v.castVideo &&
          (s.castSurfacePressed || (s.overReceiver && !s.overCastSurface && fresh))
        ) {
          if (s.castSurfacePressed) {
            castStageClick(s.castSurfaceX / ratio, s.castSurfaceY / ratio);
          } else {
            castStageClick(x, y);
          }
        }
        f.leftWasDown = s.leftDown;
        return;
      }
      if (remoteReady(v.remote) && (s.rightPressed || s.middlePressed)) {
        const stage = stageRef.current?.getBoundingClientRect();
        const inStage =
          stage && x >= stage.left && x <= stage.right && y >= stage.top && y <= stage.bottom;
        if (inStage && !onControl(elementAt(x, y))) {
          void phoneKey(s.rightPressed ? 'back' : 'home');
        }
      }
      if (s.leftPressed) {
        void logInfo(
          `[Pontiro Control] PC 已捕获鼠标按下 x=${Math.round(x)} y=${Math.round(y)}`,
        ).catch(ignore);
      } else if (s.leftReleased) {
        void logInfo(
          `[Pontiro Control] PC 已捕获鼠标抬起 x=${Math.round(x)} y=${Math.round(y)}`,
        ).catch(ignore);
      }
      const now = performance.now();
      const phonePoint = { x: s.phoneX, y: s.phoneY };
      if (live.current.remote.enabled) {
        if (s.wheelDelta !== 0 && !f.touching && s.insidePhone) {
          swipe(phonePoint, s.wheelDelta > 0);
        }
        if (s.surfacePressed && s.insidePhone) {
          f.capturedClick = { time: now, x, y };
          f.touching = s.leftDown;
          f.lastTouch = phonePoint;
          f.lastMove = now;
          void touch('down', phonePoint);
          if (!s.leftDown) {
            window.setTimeout(() => void touch('up', phonePoint), kTapUpMs);
            f.lastTouch = null;
          }
        } else if (s.leftDown && !f.leftWasDown) {
          const mapped = await mapPoint(x, y, false);
          if (mapped) {
            f.capturedClick = { time: now, x, y };
            f.touching = true;
            f.lastTouch = mapped;
            f.lastMove = now;
            void touch('down', mapped);
          } else {
            barClick(x, y);
          }
        } else if (s.leftPressed && !s.leftDown && !f.leftWasDown) {
          const mapped = await mapPoint(x, y, false);
          if (mapped) {
            f.capturedClick = { time: now, x, y };
            tap(mapped);
          }
        } else if (s.leftDown && f.touching) {
          if (now - f.lastMove >= kMoveGapMs) {
            const point = s.insidePhone ? phonePoint : await mapPoint(x, y, true);
            if (point) {
              f.lastTouch = point;
              f.lastMove = now;
              void touch('move', point);
            }
          }
        } else if ((s.surfaceReleased || (!s.leftDown && f.leftWasDown)) && f.touching) {
          const point = s.insidePhone ? phonePoint : ((await mapPoint(x, y, true)) ?? f.lastTouch);
          f.touching = false;
          void touch('up', point);
        }
      } else if ((s.leftDown && !f.leftWasDown) || s.leftPressed) {
        barClick(x, y);
      }
      f.leftWasDown = s.leftDown;
    } catch {
      f.leftWasDown = false;
    } finally {
      f.pollBusy = false;
    }
  }, [barClick, castStageClick, hideNow, mapPoint, phoneKey, showControls, swipe, tap, touch]);

  // Mount (step 1).
  useEffect(() => {
    let live2 = true;
    const f = flow.current;
    const unlistenStatus = onReceiverStatus((payload) => {
      if (
        flow.current.disconnecting &&
        (payload.phase === 'stopped' || payload.phase === 'starting')
      ) {
        return;
      }
      applyStatus(payload);
    });
    void (async () => {
      try {
        f.keyboardControl = !!(await storeGet<boolean>('receiver_keyboard_control_enabled'));
        const portrait = await storeGet<number>('receiver_vertical_fullscreen_x');
        const wide = await storeGet<number>('receiver_vertical_fullscreen_x_landscape');
        flow.current.verticalX = {
          portrait: Number.isFinite(portrait) ? (portrait as number) : null,
          landscape: Number.isFinite(wide) ? (wide as number) : null,
        };
        if (await storeGet<boolean>('receiver_muted')) {
          setMuted(true);
          live.current.muted = true;
          void setReceiverMuted(true).catch(ignore);
        }
        const shape = await storeGet<string>('receiver_window_shape');
        if (shape === 'fullscreen') {
          void setReceiverFullscreen(true).catch(ignore);
        } else if (shape === 'vertical') {
          await applyReceiverVerticalFullscreen(true, null).catch(ignore);
          await restoreVerticalX();
        }
      } catch {
        f.keyboardControl = false;
      }
      if (!live2) {
        return;
      }
      try {
        applyStatus(await getReceiverStatus());
      } catch {
        // The first status stays.
      }
      const state = await syncWindowState();
      void logInfo(
        `[Pontiro Control] 沉浸态对齐 fullscreen=${state?.fullscreen ?? false} verticalFullscreen=${state?.verticalFullscreen ?? false}`,
      ).catch(ignore);
      const onTop = await isAlwaysOnTop().catch(() => false);
      pinnedRef.current = onTop;
      setPinned(onTop);
      window.requestAnimationFrame(() => void applyWindowShape());
      await remotePoll.current();
      void applyReceiverWindowChrome(remoteReady(live.current.remote)).catch(ignore);
      if (live.current.phoneSession) {
        scheduleAutoHide();
      }
      placeSurface();
    })();
    const unlistenShown = onReceiverWindowShown(() => {
      void syncWindowState();
      void applyWindowShape();
      surfaceNextFrame();
      if (live.current.phoneSession) {
        showControls();
      }
    });
    const pointer = window.setInterval(() => void pointerPoll(), kPointerPollMs);
    const remoteTimer = window.setInterval(() => void remotePoll.current(), kRemotePollMs);
    const orientation = window.setInterval(() => {
      if (!live.current.phoneSession) {
        return;
      }
      void getReceiverVideoSize()
        .then((size) => {
          if (!size || size.contentWidth <= 0 || size.contentHeight <= 0) {
            return;
          }
          const next = sampleOrientation(
            flow.current.orientation,
            size.contentWidth > size.contentHeight,
          );
          flow.current.orientation = next;
          setLandscape(next.landscape);
        })
        .catch(ignore);
    }, kOrientationPollMs);
    const onResize = () => surfaceThrottled();
    // The frame's size and position, logged when they changed since the last line.
    const logWindowGeometry = async (kind: 'moved' | 'resized') => {
      const [size, position] = await Promise.all([
        outerSize().catch(() => null),
        outerPosition().catch(() => null),
      ]);
      if (!live2 || !size || !position) {
        return;
      }
      const text = `${size.width}x${size.height}@${position.x},${position.y}`;
      if (text === flow.current.windowGeometry) {
        return;
      }
      flow.current.windowGeometry = text;
      const v = live.current;
      void logInfo(
        `[Pontiro Control] 窗口几何 ${kind} ${text} 沉浸=${v.fullscreen}/${v.vertical}`,
      ).catch(ignore);
    };
    const unlistenMoved = onWindowMoved(() => {
      surfaceThrottled();
      void logWindowGeometry('moved');
    });
    const unlistenResized = onWindowResized(() => {
      // A drag resizes many times a frame: the shape follows once per frame.
      if (flow.current.shapeFrame === 0) {
        flow.current.shapeFrame = window.requestAnimationFrame(() => {
          flow.current.shapeFrame = 0;
          void applyWindowShape();
        });
      }
      surfaceThrottled();
      void logWindowGeometry('resized');
    });
    const unlistenScale = onWindowScaleChanged(() => surfaceNextFrame());
    const onUp = () => {
      flow.current.controlPressed = false;
      scheduleAutoHide();
    };
    const onDown = (event: PointerEvent) => {
      if (onControl(event.target)) {
        flow.current.controlPressed = true;
        cancelStageClick();
        cancelHide();
      }
    };
    window.addEventListener('resize', onResize);
    window.addEventListener('pointerup', onUp);
    window.addEventListener('pointercancel', onUp);
    window.addEventListener('pointerdown', onDown, true);
    const stage = stageRef.current;
    const observer =
      typeof ResizeObserver === 'function' ? new ResizeObserver(() => surfaceThrottled()) : null;
    if (stage && observer) {
      observer.observe(stage);
    }
    return () => {
      live2 = false;
      unlistenStatus();
      unlistenShown();
      unlistenMoved();
      unlistenResized();
      unlistenScale();
      window.cancelAnimationFrame(f.shapeFrame);
      f.shapeFrame = 0;
      window.clearInterval(pointer);
      window.clearInterval(remoteTimer);
      window.clearInterval(orientation);
      window.removeEventListener('resize', onResize);
      window.removeEventListener('pointerup', onUp);
      window.removeEventListener('pointercancel', onUp);
      window.removeEventListener('pointerdown', onDown, true);
      observer?.disconnect();
      placerRef.current?.cancel();
      cancelHide();
      window.clearTimeout(f.stageTimer);
      window.clearTimeout(f.barTimer);
      if (f.touching) {
        f.touching = false;
        const at = f.lastTouch ?? { x: 0, y: 0 };
        void sendTouch('cancel', at.x, at.y, nextSeq()).catch(ignore);
      }
    };
    // Mount once; the callbacks read the latest values through refs.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // Keys.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.ctrlKey || event.metaKey || event.altKey || event.isComposing) {
        return;
      }
      const v = live.current;
      const target = event.target as HTMLElement | null;
      const editable =
        !!target &&
        ((target instanceof HTMLInputElement && target.type !== 'range') ||
          target instanceof HTMLTextAreaElement ||
          target.isContentEditable);
      const p = v.playback;
      if ((event.key === 'ArrowLeft' || event.key === 'ArrowRight') && !editable) {
        if (isCastVideo(p) && (p.controls & kControlSeek) !== 0 && p.durationMs > 0) {
          const from =
            performance.now() < flow.current.holdOffUntil
              ? v.seekDragged
              : Math.max(p.positionMs ?? 0, 0);
          const to = steppedPosition(
            from,
            event.key === 'ArrowLeft' ? -10000 : 10000,
            p.durationMs,
          );
          holdSeek(to);
          void guardedControl('seek', to);
          event.preventDefault();
        }
        return;
      }
      if (
        event.key === ' ' &&
        !editable &&
        isCastVideo(p) &&
        p.kind === 'video' &&
        (p.controls & kControlPlayPause) !== 0
      ) {
        event.preventDefault();
        if (!event.repeat) {
          void logInfo(`[Cast] 空格控制 fullscreen=${v.castFullscreen}`).catch(ignore);
          void castPlayPause();
        }
        return;
      }
      if (event.key === 'Escape') {
        if (v.castMode && v.castFullscreen) {
          event.preventDefault();
          void toggleCastFullscreen();
        } else if (v.fullscreen) {
          event.preventDefault();
          void togglePhoneFullscreen();
        } else if (v.vertical) {
          event.preventDefault();
          void toggleVertical();
        }
        return;
      }
      if (v.remote.enabled) {
        if (event.key === 'Enter' || event.key === 'Tab') {
          event.preventDefault();
        }
        if (event.key === 'Enter' && flow.current.keyboardControl) {
          void logInfo('[Pontiro Control] PC 按下 Enter 提交草稿 字数=0').catch(ignore);
          void sendKey('enter', nextSeq()).catch((error: unknown) => setRemoteHint(String(error)));
        }
        return;
      }
      if (!v.castVideo) {
        showControls();
      }
    };
    const onWheel = (event: WheelEvent) => {
      const v = live.current;
      if (!v.remote.enabled || flow.current.touching || Math.abs(event.deltaY) < 1) {
        return;
      }
      const stage = stageRef.current?.getBoundingClientRect();
      if (
        !stage ||
        event.clientX < stage.left ||
        event.clientX > stage.right ||
        event.clientY < stage.top ||
        event.clientY > stage.bottom
      ) {
        return;
      }
      event.preventDefault();
      const downward = event.deltaY > 0;
      void mapPoint(event.clientX, event.clientY, false).then((point) => {
        if (point) {
          swipe(point, downward);
        }
      });
    };
    const onBlur = () => {
      void restoreFocus('blur');
      void logInfo('[Pontiro Control] PC 页面失去键盘焦点（前台归属见下一条）').catch(ignore);
      void describeForegroundWindow()
        .then((text) => logInfo(`[Pontiro Control] PC 机身窗口失活时 → ${text}`))
        .catch(ignore);
    };
    window.addEventListener('keydown', onKey);
    window.addEventListener('wheel', onWheel, { passive: false });
    window.addEventListener('blur', onBlur);
    return () => {
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('wheel', onWheel);
      window.removeEventListener('blur', onBlur);
    };
  }, [
    holdSeek,
    restoreFocus,
    castPlayPause,
    guardedControl,
    mapPoint,
    showControls,
    swipe,
    toggleCastFullscreen,
    togglePhoneFullscreen,
    toggleVertical,
  ]);

  // Cast side effects: the DLNA hold, mute on end, stop on "finished", the first fit, logs.
  useEffect(() => {
    // The hold remembers the last video cast's protocol, so it cannot be derived per render.
    /* eslint-disable react-hooks/set-state-in-effect */
    if (phoneSession || audioCast || castStatus?.enabled === false) {
      setDlnaHold(false);
    } else if (castVideo) {
      setDlnaHold(playback?.protocol === 'dlna');
    }
    /* eslint-enable react-hooks/set-state-in-effect */
  }, [phoneSession, audioCast, castVideo, castStatus?.enabled, playback?.protocol]);

  const playbackKey = playback
    ? `${playback.active}|${playback.kind}|${playback.state}|${playback.protocol}`
    : 'null';
  useEffect(() => {
    void logInfo(
      `[Cast] playback 状态: ${playbackKey} video=${playback?.videoWidth ?? 0}x${playback?.videoHeight ?? 0}`,
    ).catch(ignore);
    // The key is the log's whole condition.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [playbackKey]);

  const firstCastVideo = useRef(true);
  useEffect(() => {
    if (firstCastVideo.current) {
      firstCastVideo.current = false;
      if (!castVideo) {
        return;
      }
    }
    void logInfo(
      `[Cast] 前端沉浸模式=${castVideo} kind=${playback?.kind ?? 'none'} state=${playback?.state ?? 'idle'}`,
    ).catch(ignore);
    if (!castVideo && live.current.castMuted) {
      setCastMutedFlag(false);
      void setCastMuted(false).catch(ignore);
    }
    // Logged on the edge only.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [castVideo]);

  useEffect(() => {
    if (castVideo && playback?.state === 'finished') {
      void castStop();
    }
  }, [castVideo, playback?.state, castStop]);

  useEffect(() => {
    cancelStageClick();
    flow.current.holdOffUntil = 0;
    if (live.current.castVideo) {
      window.requestAnimationFrame(() => surfaceThrottled());
    }
  }, [tokenKey, castVideo, cancelStageClick, surfaceThrottled]);

  useEffect(() => {
    const p = playback;
    if (!isCastVideo(p) || !p.videoWidth || !p.videoHeight || p.state === 'preparing') {
      return;
    }
    if (immersive || flow.current.fitted) {
      return;
    }
    flow.current.fitted = true;
    void fitToVideo(false, null);
  }, [castVideo, playback, immersive, fitToVideo]);

  useEffect(() => {
    if (typeof playback?.volume === 'number' && !volumeDragging.current) {
      setVolume(Math.round(playback.volume * 100));
    }
  }, [playback?.volume]);

  // End of cast mode (step 9).
  const wasCastMode = useRef(false);
  useEffect(() => {
    if (wasCastMode.current && !castMode) {
      const f = flow.current;
      f.fitted = false;
      f.restore = null;
      f.baseline = null;
      f.userAdjusted = false;
      void setMinSize(kMinWindow).catch(ignore);
      if (live.current.castFullscreen) {
        setCastFullscreen(false);
        void setReceiverFullscreen(false).catch(ignore);
      }
      setControlsVisible(false);
      window.setTimeout(() => {
        if (live.current.phoneSession || live.current.castMode) {
          return;
        }
        void applyReceiverWindowOrientation(false, null).catch(ignore);
        void placeWindow(true);
        surfaceNextFrame();
      }, 0);
    }
    wasCastMode.current = castMode;
  }, [castMode, placeWindow, surfaceNextFrame]);

  // Readiness changes re-lay the chin and the surface.
  useEffect(() => {
    void applyReceiverWindowChrome(ready).catch(ignore);
    surfaceNextFrame();
  }, [ready, surfaceNextFrame]);

  useEffect(() => {
    surfaceNextFrame();
  }, [hint, surfaceNextFrame]);

  useLayoutEffect(() => {
    surfaceThrottled();
  }, [controlsVisible, surfaceThrottled]);

  useEffect(() => {
    const on = (fullscreen || vertical) && phoneSession;
    document.documentElement.classList.toggle('receiver-immersive', on);
    document.body.classList.toggle('receiver-immersive', on);
  }, [fullscreen, vertical, phoneSession]);

  // What the page shows.
  const shownMuted = castVideo ? castMuted : muted;
  const soundToggle = () => void (castVideo ? castMuteToggle() : toggleReceiverMute());
  const fullscreenToggle = () => void (castMode ? toggleCastFullscreen() : togglePhoneFullscreen());
  const showDisconnect = phoneSession || castVideo;
  const disconnect = () => void (castVideo ? castStop() : disconnectFlow());
  const disconnectBusy = disconnecting || stopBusy;

  const buttons = (floating: boolean) => {
    const castFull = castMode && castFullscreen;
    const fullTitle = floating
      ? castFull || (!castMode && fullscreen)
        ? '退出全屏'
        : '进入全屏'
      : castFull
        ? '退出全屏'
        : '进入全屏';
    const showSound = !floating || phoneSession || castVideo;
    const showPin = !floating || (!fullscreen && !castFullscreen);
    const showVertical = !castMode && (!floating || !landscape);
    return (
      <>
        {showSound && (
          <button
            type="button"
            aria-label="声音"
            title={shownMuted ? '打开声音' : '静音'}
            onClick={soundToggle}
          >
            {shownMuted ? kReceiverIcons.soundOff : kReceiverIcons.soundOn}
          </button>
        )}
        {showPin && (
          <button
            type="button"
            title={pinned ? '取消固定窗口' : '固定窗口'}
            onClick={() => void togglePin()}
          >
            {kReceiverIcons.pin}
          </button>
        )}
        {showVertical && (
          <button
            type="button"
            title={vertical ? '退出竖向全屏' : '竖向全屏'}
            onClick={() => void toggleVertical()}
          >
            ▯
          </button>
        )}
        <button type="button" title="最小化" onClick={() => void minimizeWindow().catch(ignore)}>
          –
        </button>
        <button type="button" aria-label="全屏" title={fullTitle} onClick={fullscreenToggle}>
          {kReceiverIcons.fullscreen}
        </button>
        {showDisconnect && (
          <button
            type="button"
            aria-label={castVideo ? '结束投放' : '断开'}
            title={castVideo ? '结束投放' : '断开当前手机'}
            disabled={disconnectBusy}
            className={disconnectBusy ? 'spinning' : undefined}
            onClick={disconnect}
          >
            {kReceiverIcons.eject}
          </button>
        )}
        <button type="button" title="关闭" onClick={() => void closeWindow().catch(ignore)}>
          ✕
        </button>
      </>
    );
  };

  const audioCard =
    audioCast && playback ? (
      <AudioCard
        playback={playback}
        metadata={metadata}
        onPlayPause={() =>
          void castControl(playback, playback.state === 'playing' ? 'pause' : 'play').catch(
            (error: unknown) => console.error('cast 音频控制失败:', String(error)),
          )
        }
        onStop={() =>
          void castControl(playback, 'stop').catch((error: unknown) =>
            console.error('结束 cast 音频投放失败:', String(error)),
          )
        }
      />
    ) : null;

  const position = shownPosition(
    seekHeldFor !== '' && seekHeldFor === tokenKey,
    seekDragged,
    playback?.positionMs,
  );
  const bare = fullscreen || (castMode && castFullscreen);

  const onIdleDoubleClick = (event: React.MouseEvent) => {
    if (event.button !== 0) {
      return;
    }
    const target = event.target as Element;
    if (
      target.closest(
        'button, a, input, textarea, select, [role="toolbar"], .receiver-waiting-icon, .receiver-waiting-heading, .receiver-waiting-line, [role="tablist"], [role="tabpanel"], .receiver-audio-card, .receiver-waiting-footer',
      )
    ) {
      return;
    }
    fullscreenToggle();
  };

  const onStageClick = (event: React.MouseEvent) => {
    if (!live.current.remote.enabled) {
      return;
    }
    const click = { time: performance.now(), x: event.clientX, y: event.clientY };
    if (isCapturedAlready(flow.current.capturedClick, click)) {
      return;
    }
    void mapPoint(event.clientX, event.clientY, false).then((point) => {
      if (point) {
        tap(point);
      }
    });
  };

  return (
    <main
      className={`phone-receiver${immersive ? ' immersive' : ''}${castMode ? ' cast-mode' : ''}`}
      data-idle={idle}
      data-cast-mode={castMode}
      onDoubleClick={idle ? onIdleDoubleClick : undefined}
    >
      {!immersive && (
        <div className="receiver-top-bar" data-drag-region="true">
          {buttons(false)}
        </div>
      )}
      <div
        ref={stageRef}
        className="receiver-stage"
        aria-label="手机镜像画面"
        onContextMenu={(event) => event.preventDefault()}
        onMouseDown={(event) => {
          if (event.button === 1) {
            event.preventDefault();
          }
        }}
        onAuxClick={(event) => event.preventDefault()}
        onClick={idle ? undefined : onStageClick}
      >
        {idle ? (
          <WaitingPage
            status={status}
            cast={castStatus}
            audioCard={audioCard}
            restarting={restarting}
            onRestart={() => void restartFlow()}
          />
        ) : (
          <>
            {immersive && controlsVisible && (
              <div
                ref={toolbarRef}
                role="toolbar"
                aria-label="镜像控制"
                className={`receiver-floating-toolbar${bare ? ' bare' : ''}${
                  verticalDrag.dragging ? ' dragging' : ''
                }`}
                onPointerDown={(event) => {
                  const onButton =
                    event.target instanceof Element && event.target.closest('button') !== null;
                  if (!fullscreen && !castFullscreen && !onButton) {
                    verticalDrag.start(event);
                  }
                }}
                onPointerEnter={() => {
                  flow.current.overControls = true;
                  cancelHide();
                }}
                onPointerLeave={() => {
                  flow.current.overControls = false;
                  scheduleAutoHide();
                }}
              >
                {buttons(true)}
              </div>
            )}
            {castVideo && playback.kind === 'video' && controlsVisible && (
              <CastBar
                ref={(element) => {
                  castBarRef.current = element;
                }}
                playback={playback}
                position={position}
                playPauseBusy={playPauseBusy}
                muted={castMuted}
                volume={volume}
                onPlayPause={() => void castPlayPause()}
                onSeekInput={holdSeek}
                onSeekRelease={(ms) => {
                  holdSeek(ms);
                  void guardedControl('seek', ms);
                }}
                onVolumeStart={() => {
                  volumeDragging.current = true;
                }}
                onVolumeInput={(value) => {
                  setVolume(value);
                  void guardedControl('volume', null, value / 100);
                }}
                onVolumeEnd={(value) => {
                  volumeDragging.current = false;
                  void guardedControl('volume', null, value / 100);
                }}
                onMute={() => void castMuteToggle()}
                onEnter={() => {
                  flow.current.overControls = true;
                  cancelStageClick();
                  cancelHide();
                }}
                onLeave={() => {
                  flow.current.overControls = false;
                  scheduleAutoHide();
                }}
              />
            )}
          </>
        )}
        {hint && (
          <div ref={hintRef} role="status" className="receiver-hint">
            <span aria-hidden="true">⚠</span> {hint}
          </div>
        )}
      </div>
      {!immersive && (
        <>
          {kResizeEdges.map((edge) => (
            <div
              key={edge}
              className={`receiver-resize receiver-resize-${edge}`}
              aria-hidden="true"
              onPointerDown={(event) => resize.start(edge, event, castMode)}
            />
          ))}
        </>
      )}
      {!immersive && (
        <div className={`receiver-chin${ready ? ' keys' : ''}`} data-drag-region="true">
          {ready && (
            <div role="toolbar" aria-label="手机导航键">
              <button type="button" onClick={() => void phoneKey('back')}>
                返回
              </button>
              <button type="button" onClick={() => void phoneKey('home')}>
                Home
              </button>
            </div>
          )}
        </div>
      )}
    </main>
  );
}
