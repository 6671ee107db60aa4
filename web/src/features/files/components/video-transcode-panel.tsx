// The main window's transcoding view: a queue of videos the back end's ffmpeg converts, kept in
// the page's local storage, with pause (a stop), resume (a restart from the beginning), removal,
// opening and revealing of results, and window drops while the view is shown.

import '@/features/files/components/video-transcode.css';

import { useEffect, useRef, useState, type DragEvent } from 'react';

import { cancelTranscodeTask } from '@/features/files/api/cancel-transcode-task';
import { statLocal } from '@/features/files/api/local-files';
import { openDirectory } from '@/features/files/api/open-directory';
import { openVideoFile } from '@/features/files/api/open-video-file';
import { pickFolder } from '@/features/files/api/pick-paths';
import { pickVideoFiles } from '@/features/files/api/pick-video-files';
import { showInFolder } from '@/features/files/api/show-in-folder';
import { startTranscodeTask } from '@/features/files/api/start-transcode-task';
import { videoDir } from '@/features/files/api/video-dir';
import { listenWindowFileDrops } from '@/features/files/api/window-file-drops';
import { formatSize } from '@/features/files/utils/file-listing';
import {
  applyProgress,
  canResume,
  createTask,
  isFinished,
  kOutputDirKey,
  kTasksKey,
  kVideoExtensions,
  newTaskId,
  restarted,
  restoreTasks,
  taskLine,
  withTask,
  type TranscodeProgress,
  type TranscodeTask,
} from '@/features/files/utils/transcode-tasks';
import { listen } from '@/lib/bridge';
import { openExternal } from '@/lib/shell';
import { toast } from '@/lib/ui/notify';

const kFormat = 'mp4';

const kResolutions = [
  { value: '4k', label: '4K (超高清)' },
  { value: 'original', label: '保持原分辨率' },
  { value: '1080p', label: '1080P (适合大多数电视)' },
  { value: '720p', label: '720P (适合老旧电视/低带宽)' },
];

type Settings = { resolution: string; hdrToSdr: boolean; outputDir: string };

function loadTasks(): TranscodeTask[] {
  try {
    return restoreTasks(localStorage.getItem(kTasksKey));
  } catch (error) {
    console.error('the stored transcoding tasks are unreadable:', String(error));
    return [];
  }
}

export function VideoTranscodePanel({ active }: { active: boolean }) {
  const [tasks, setTasks] = useState<TranscodeTask[]>(loadTasks);
  const [settings, setSettings] = useState<Settings>(() => ({
    resolution: '1080p',
    hdrToSdr: false,
    outputDir: localStorage.getItem(kOutputDirKey) ?? '',
  }));
  const [now, setNow] = useState(() => Date.now());
  const [dragOver, setDragOver] = useState(false);
  const tasksRef = useRef(tasks);
  const settingsRef = useRef(settings);

  useEffect(() => {
    tasksRef.current = tasks;
    localStorage.setItem(kTasksKey, JSON.stringify(tasks));
  }, [tasks]);

  useEffect(() => {
    settingsRef.current = settings;
  }, [settings]);

  const markError = (id: string, error: unknown) => {
    toast('error', `启动转码失败: ${String(error)}`);
    setTasks((current) => withTask(current, id, (task) => ({ ...task, status: 'error' })));
  };

  const addVideos = (videos: { path: string; size: number }[]) => {
    const { resolution, hdrToSdr, outputDir } = settingsRef.current;
    for (const video of videos) {
      const task = createTask({
        id: newTaskId(Date.now(), Math.random),
        path: video.path,
        size: video.size,
        now: Date.now(),
        outputDir,
        format: kFormat,
        resolution,
        hdrToSdr,
      });
      setTasks((current) => [task, ...current]);
      startTranscodeTask(task.id, task.options).catch((error: unknown) =>
        markError(task.id, error),
      );
    }
  };
  const addVideosRef = useRef(addVideos);
  useEffect(() => {
    addVideosRef.current = addVideos;
  });

  useEffect(() => {
    if (localStorage.getItem(kOutputDirKey) === null) {
      videoDir()
        .then((dir) =>
          setSettings((current) =>
            current.outputDir === '' ? { ...current, outputDir: dir } : current,
          ),
        )
        .catch((error: unknown) => console.error('video_dir failed:', String(error)));
    }
    const tick = window.setInterval(() => setNow(Date.now()), 1000);
    const unlisten = listen<TranscodeProgress>('transcode_progress', (event) => {
      const at = Date.now();
      const failed = applyProgress(tasksRef.current, event, at).failed;
      if (failed !== undefined) {
        toast('error', `任务 ${failed.name} 转码失败`);
      }
      setTasks((current) => applyProgress(current, event, at).tasks);
    });
    return () => {
      window.clearInterval(tick);
      unlisten();
    };
  }, []);

  useEffect(() => {
    if (!active) {
      return undefined;
    }
    return listenWindowFileDrops((paths) =>
      addVideosRef.current(paths.map((path) => ({ path, size: 0 }))),
    );
  }, [active]);

  const pickVideos = async () => {
    let paths: string[];
    try {
      paths = await pickVideoFiles(kVideoExtensions);
    } catch (error) {
      console.error('file picker failed:', String(error));
      return;
    }
    const videos = await Promise.all(
      paths.map(async (path) => {
        try {
          return { path, size: (await statLocal(path)).size };
        } catch {
          return { path, size: 0 };
        }
      }),
    );
    addVideos(videos);
  };

  const pause = async (task: TranscodeTask) => {
    try {
      await cancelTranscodeTask(task.id);
    } catch (error) {
      console.error('cancel_transcode_task failed:', String(error));
    }
    setTasks((current) => withTask(current, task.id, (t) => ({ ...t, status: 'paused' })));
  };

  const resume = (task: TranscodeTask) => {
    setTasks((current) => withTask(current, task.id, (t) => restarted(t, Date.now())));
    return startTranscodeTask(task.id, task.options).catch((error: unknown) =>
      markError(task.id, error),
    );
  };

  const remove = async (task: TranscodeTask) => {
    try {
      await cancelTranscodeTask(task.id);
    } catch (error) {
      console.error('cancel_transcode_task failed:', String(error));
    }
    setTasks((current) => current.filter((t) => t.id !== task.id));
  };

  const open = async (task: TranscodeTask) => {
    if (task.status !== 'completed' || task.outputPath === '') {
      return;
    }
    try {
      await openVideoFile(task.outputPath);
    } catch (error) {
      toast('error', `无法打开文件: ${String(error)}`);
    }
  };

  const reveal = async (task: TranscodeTask) => {
    try {
      await showInFolder(task.outputPath);
    } catch (error) {
      toast('error', `定位文件失败: ${String(error)}`);
    }
  };

  const clearFinished = () => {
    setTasks((current) => current.filter((task) => !isFinished(task)));
    toast('success', '已清除完成的任务');
  };

  const pauseAll = async () => {
    const running = tasksRef.current.filter((task) => task.status === 'processing');
    for (const task of running) {
      await pause(task);
    }
    if (running.length > 0) {
      toast('success', `已停止 ${running.length} 个任务`);
    }
  };

  const startAll = () => {
    const stopped = tasksRef.current.filter(canResume);
    for (const task of stopped) {
      void resume(task);
    }
    if (stopped.length > 0) {
      toast('success', `已开始 ${stopped.length} 个任务`);
    }
  };

  const changeOutputDir = async () => {
    try {
      const dir = await pickFolder('选择输出目录', settings.outputDir);
      if (typeof dir === 'string' && dir !== '') {
        setSettings((current) => ({ ...current, outputDir: dir }));
        localStorage.setItem(kOutputDirKey, dir);
      }
    } catch (error) {
      console.error('folder picker failed:', String(error));
    }
  };

  const openOutputDir = async () => {
    try {
      await openDirectory(settings.outputDir);
    } catch {
      try {
        await openExternal(settings.outputDir);
      } catch (error) {
        toast('error', `打开目录失败: ${String(error)}`);
      }
    }
  };

  const stopPageDrag = (event: DragEvent, over: boolean) => {
    event.preventDefault();
    setDragOver(over);
  };

  return (
    <div className="transcode-panel">
      <header className="transcode-header">
        <h1>视频转码</h1>
        <p className="transcode-muted">支持将任意格式的视频转换为电视更适用的格式</p>
        <details className="transcode-note">
          <summary>为什么需要转码？</summary>
          <p>
            电视往往无法解码 MKV 封装、60 帧、H.265 编码或 HDR
            录制的视频，转码后即可在电视上流畅播放。
          </p>
        </details>
      </header>

      <div className="transcode-grid">
        <div className="transcode-main">
          <button
            type="button"
            className="transcode-drop"
            onClick={() => void pickVideos()}
            onDragEnter={(event) => stopPageDrag(event, true)}
            onDragOver={(event) => stopPageDrag(event, true)}
            onDragLeave={(event) => stopPageDrag(event, false)}
            onDrop={(event) => stopPageDrag(event, false)}
          >
            <strong>点击或拖拽视频文件到此处</strong>
            <span className="transcode-muted">支持 MP4, MKV, AVI, MOV, FLV 等格式</span>
            {dragOver && <span className="transcode-drop-overlay">释放以上传视频文件</span>}
          </button>

          <div className="transcode-list-actions">
            <button type="button" onClick={clearFinished}>
              清除已完成
            </button>
            <button type="button" onClick={() => void pauseAll()}>
              全部暂停
            </button>
            <button type="button" onClick={startAll}>
              全部开始
            </button>
          </div>

          {tasks.length === 0 ? (
            <p className="transcode-empty">暂无转码任务</p>
          ) : (
            <ul className="transcode-tasks">
              {tasks.map((task) => (
                <li
                  key={task.id}
                  className={`transcode-task transcode-${task.status}`}
                  data-task-id={task.id}
                  data-status={task.status}
                  onClick={() => void open(task)}
                >
                  <div className="transcode-task-head">
                    <strong className="transcode-task-name">{task.name}</strong>
                    <div className="transcode-task-actions" onClick={(e) => e.stopPropagation()}>
                      {task.status === 'processing' && (
                        <button type="button" onClick={() => void pause(task)}>
                          暂停
                        </button>
                      )}
                      {canResume(task) && (
                        <button type="button" onClick={() => void resume(task)}>
                          继续
                        </button>
                      )}
                      {task.status === 'completed' && (
                        <>
                          <button type="button" onClick={() => void open(task)}>
                            打开视频
                          </button>
                          <button type="button" onClick={() => void reveal(task)}>
                            在文件管理器中打开
                          </button>
                        </>
                      )}
                      <button type="button" onClick={() => void remove(task)}>
                        删除记录
                      </button>
                    </div>
                  </div>
                  <div className="transcode-task-line">
                    {(task.status === 'processing' || task.status === 'paused') && (
                      <span>{formatSize(task.size)} </span>
                    )}
                    <span className="transcode-task-status">{taskLine(task, now)}</span>
                    {task.status === 'error' && task.error !== undefined && (
                      <span className="transcode-task-reason" title={task.error}>
                        {task.error}
                      </span>
                    )}
                  </div>
                  {(task.status === 'processing' || task.status === 'paused') && (
                    <div className="transcode-progress">
                      <div className="transcode-bar">
                        <div style={{ width: `${task.progress}%` }} />
                      </div>
                      <span className="transcode-percent">{task.progress}%</span>
                    </div>
                  )}
                </li>
              ))}
            </ul>
          )}
          <footer className="transcode-footer">共 {tasks.length} 个任务</footer>
        </div>

        <aside className="transcode-side">
          <section className="transcode-card" aria-label="转码设置">
            <h2>转码设置</h2>
            <label className="transcode-field">
              <span>输出格式</span>
              <select value={kFormat} disabled>
                <option value="mp4">MP4 (推荐，兼容性好)</option>
              </select>
            </label>
            <label className="transcode-field">
              <span>视频分辨率</span>
              <select
                value={settings.resolution}
                onChange={(event) =>
                  setSettings((current) => ({ ...current, resolution: event.target.value }))
                }
              >
                {kResolutions.map((option) => (
                  <option key={option.value} value={option.value}>
                    {option.label}
                  </option>
                ))}
              </select>
            </label>
            <label className="transcode-switch">
              <input
                type="checkbox"
                role="switch"
                checked={settings.hdrToSdr}
                onChange={(event) =>
                  setSettings((current) => ({ ...current, hdrToSdr: event.target.checked }))
                }
              />
              <span>HDR 转 SDR</span>
              <small className="transcode-muted">修复 iPhone/HDR 视频在电视发灰</small>
            </label>
          </section>

          <section className="transcode-card" aria-label="输出目录">
            <h2>输出目录</h2>
            <p className="transcode-dir">{settings.outputDir}</p>
            <div className="transcode-inline">
              <button type="button" onClick={() => void changeOutputDir()}>
                更改
              </button>
              <button type="button" onClick={() => void openOutputDir()}>
                打开
              </button>
            </div>
            <p className="transcode-muted">转换完成的文件将保存在此目录下</p>
          </section>
        </aside>
      </div>
    </div>
  );
}
