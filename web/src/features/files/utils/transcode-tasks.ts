// The transcoding queue as plain data: tasks, their states and the texts of a task's line. The
// list is what the page keeps under "transcode_tasks".

export type TranscodeOptions = {
  input_path: string;
  output_dir: string;
  format: string;
  resolution: string;
  quality: string;
  hdr_to_sdr: boolean;
};

export type TaskStatus = 'processing' | 'paused' | 'completed' | 'error' | 'cancelled';

export type TranscodeTask = {
  id: string;
  name: string;
  size: number;
  progress: number;
  status: TaskStatus;
  startTime: number;
  endTime?: number;
  outputPath: string;
  inputPath: string;
  options: TranscodeOptions;
  // Why the last run failed, in ffmpeg's words, shortened by the back end.
  error?: string;
};

// `error` comes with "error" only.
export type TranscodeProgress = { id: string; progress: number; status: string; error?: string };

export const kTasksKey = 'transcode_tasks';
export const kOutputDirKey = 'transcode_output_dir';
export const kVideoExtensions = ['mp4', 'mkv', 'avi', 'mov', 'flv'];

// Milliseconds as decimal text and five base-36 characters.
export function newTaskId(now: number, random: () => number): string {
  let suffix = '';
  for (let i = 0; i < 5; i += 1) {
    suffix += Math.floor(random() * 36).toString(36);
  }
  return `${now}${suffix}`;
}

export function videoName(path: string): string {
  const segments = path.split(/[/\\]/);
  const last = segments[segments.length - 1] ?? '';
  return last === '' ? 'Unknown Video' : last;
}

// Only the last extension goes; a name without a dot keeps all of it.
export function outputPathFor(name: string, outputDir: string, format: string): string {
  const dot = name.lastIndexOf('.');
  const stem = dot === -1 ? name : name.slice(0, dot);
  const dir = outputDir.endsWith('/') ? outputDir.slice(0, -1) : outputDir;
  return `${dir}/${stem}_transcoded.${format}`;
}

export function createTask(input: {
  id: string;
  path: string;
  size: number;
  now: number;
  outputDir: string;
  format: string;
  resolution: string;
  hdrToSdr: boolean;
}): TranscodeTask {
  const name = videoName(input.path);
  return {
    id: input.id,
    name,
    size: input.size,
    progress: 0,
    status: 'processing',
    startTime: input.now,
    outputPath: outputPathFor(name, input.outputDir, input.format),
    inputPath: input.path,
    options: {
      input_path: input.path,
      output_dir: input.outputDir,
      format: input.format,
      resolution: input.resolution,
      quality: 'medium',
      hdr_to_sdr: input.hdrToSdr,
    },
  };
}

export const canResume = (task: TranscodeTask) =>
  task.status === 'paused' || task.status === 'error' || task.status === 'cancelled';

export const isFinished = (task: TranscodeTask) =>
  task.status === 'completed' || task.status === 'error' || task.status === 'cancelled';

// A resumed task starts over: the back end converts from the beginning.
export function restarted(task: TranscodeTask, now: number): TranscodeTask {
  const next: TranscodeTask = { ...task, progress: 0, status: 'processing', startTime: now };
  delete next.endTime;
  delete next.error;
  return next;
}

export function withTask(
  tasks: readonly TranscodeTask[],
  id: string,
  change: (task: TranscodeTask) => TranscodeTask,
): TranscodeTask[] {
  return tasks.map((task) => (task.id === id ? change(task) : task));
}

// The event's effect on its task; unknown ids and statuses change nothing. Only a running task
// listens: the "cancelled" that a pause itself causes must not overwrite "paused".
export function applyProgress(
  tasks: readonly TranscodeTask[],
  event: TranscodeProgress,
  now: number,
): { tasks: TranscodeTask[]; failed?: TranscodeTask } {
  const task = tasks.find((item) => item.id === event.id);
  let change: ((task: TranscodeTask) => TranscodeTask) | undefined;
  switch (event.status) {
    case 'processing':
      change = (t) => ({ ...t, progress: event.progress, status: 'processing' });
      break;
    case 'completed':
      change = (t) => ({ ...t, progress: 100, status: 'completed', endTime: now });
      break;
    case 'error':
      change = (t) => {
        const failed: TranscodeTask = { ...t, status: 'error', endTime: now };
        if (typeof event.error === 'string' && event.error !== '') {
          failed.error = event.error;
        }
        return failed;
      };
      break;
    case 'cancelled':
      change = (t) => ({ ...t, status: 'cancelled', endTime: now });
      break;
  }
  if (task === undefined || task.status !== 'processing' || change === undefined) {
    return { tasks: [...tasks] };
  }
  const next = withTask(tasks, event.id, change);
  return event.status === 'error' ? { tasks: next, failed: task } : { tasks: next };
}

// The stored list after a restart: nothing runs any more, so a running task is paused.
export function restoreTasks(text: string | null): TranscodeTask[] {
  if (text === null) {
    return [];
  }
  const parsed: unknown = JSON.parse(text);
  if (!Array.isArray(parsed)) {
    throw new Error('the stored task list is not a list');
  }
  return (parsed as TranscodeTask[]).map((task) =>
    task.status === 'processing' ? { ...task, status: 'paused' } : task,
  );
}

const two = (n: number) => String(n).padStart(2, '0');

export function elapsedText(startTime: number, endTime: number | undefined, now: number): string {
  const ms = (endTime ?? now) - startTime;
  if (ms < 0) {
    return '00:00';
  }
  const seconds = Math.floor(ms / 1000);
  const clock = `${two(Math.floor((seconds % 3600) / 60))}:${two(seconds % 60)}`;
  return seconds >= 3600 ? `${two(Math.floor(seconds / 3600))}:${clock}` : clock;
}

// The status part of a task's line (the size text stands before it); a paused task shows its
// dimmed bar instead.
export function taskLine(task: TranscodeTask, now: number): string {
  const elapsed = elapsedText(task.startTime, task.endTime, now);
  switch (task.status) {
    case 'processing':
      return `转码中 ${elapsed}`;
    case 'completed':
      return `已完成，耗时 ${elapsed}`;
    case 'error':
      return `失败，已用时 ${elapsed}`;
    case 'cancelled':
      return `已取消，耗时 ${elapsed}`;
    case 'paused':
      return '';
  }
}
