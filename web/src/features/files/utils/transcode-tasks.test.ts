import { describe, expect, it } from 'vitest';

import {
  applyProgress,
  createTask,
  elapsedText,
  newTaskId,
  outputPathFor,
  restarted,
  restoreTasks,
  taskLine,
  videoName,
  type TranscodeTask,
} from '@/features/files/utils/transcode-tasks';

const task = (id: string, change: Partial<TranscodeTask> = {}): TranscodeTask => ({
  ...createTask({
    id,
    path: `/videos/${id}.mkv`,
    size: 2048,
    now: 1000,
    outputDir: '/out',
    format: 'mp4',
    resolution: '1080p',
    hdrToSdr: false,
  }),
  ...change,
});

describe('new tasks', () => {
  it.each([
    ['/v/movie.final.mkv', 'movie.final.mkv', '/out/movie.final_transcoded.mp4'],
    ['C:\\Users\\a\\clip', 'clip', '/out/clip_transcoded.mp4'],
    ['/v/dir/', 'Unknown Video', '/out/Unknown Video_transcoded.mp4'],
  ])('%s is named %j and written to %j', (path, name, output) => {
    expect(videoName(path)).toBe(name);
    expect(outputPathFor(videoName(path), '/out/', 'mp4')).toBe(output);
  });

  it('starts processing with the options the command reads', () => {
    expect(task('a')).toEqual({
      id: 'a',
      name: 'a.mkv',
      size: 2048,
      progress: 0,
      status: 'processing',
      startTime: 1000,
      outputPath: '/out/a_transcoded.mp4',
      inputPath: '/videos/a.mkv',
      options: {
        input_path: '/videos/a.mkv',
        output_dir: '/out',
        format: 'mp4',
        resolution: '1080p',
        quality: 'medium',
        hdr_to_sdr: false,
      },
    });
    expect(newTaskId(1700000000123, () => 0.999)).toBe('1700000000123zzzzz');
  });
});

describe('state transitions', () => {
  it.each([
    ['processing', 42, { status: 'processing', progress: 42 }],
    ['completed', 0, { status: 'completed', progress: 100, endTime: 5000 }],
    ['error', 7, { status: 'error', progress: 30, endTime: 5000 }],
    ['cancelled', 0, { status: 'cancelled', progress: 30, endTime: 5000 }],
  ])('a running task takes "%s"', (status, progress, expected) => {
    const result = applyProgress(
      [task('a', { progress: 30 }), task('b')],
      { id: 'a', progress, status },
      5000,
    );
    expect(result.tasks[0]).toMatchObject(expected);
    expect(result.tasks[1]).toEqual(task('b'));
    expect(result.failed?.name).toBe(status === 'error' ? 'a.mkv' : undefined);
  });

  it('ignores other ids, unknown statuses, and events for a task that no longer runs', () => {
    const tasks = [task('a', { progress: 60 })];
    expect(applyProgress(tasks, { id: 'x', progress: 5, status: 'processing' }, 1).tasks).toEqual(
      tasks,
    );
    expect(applyProgress(tasks, { id: 'a', progress: 5, status: 'queued' }, 1).tasks).toEqual(
      tasks,
    );
    // The stop of a pause reports "cancelled" after the task was paused.
    const paused = [task('a', { status: 'paused', progress: 60 })];
    expect(applyProgress(paused, { id: 'a', progress: 0, status: 'cancelled' }, 1).tasks).toEqual(
      paused,
    );
  });

  it('keeps the reason of a failure until the task is resumed', () => {
    const reason = 'Invalid data found when processing input';
    const failed = applyProgress(
      [task('a', { progress: 30 })],
      { id: 'a', progress: 0, status: 'error', error: reason },
      5000,
    ).tasks[0]!;
    expect(failed).toMatchObject({ status: 'error', error: reason });
    expect(taskLine(failed, 9000)).toBe('失败，已用时 00:04');
    expect(restoreTasks(JSON.stringify([failed]))[0]).toEqual(failed);
    const silent = applyProgress([task('a')], { id: 'a', progress: 0, status: 'error' }, 5000);
    expect('error' in silent.tasks[0]!).toBe(false);
  });

  it('resumes from the beginning with a new start, no end and no reason', () => {
    const stopped = task('a', { status: 'error', progress: 60, endTime: 9000, error: 'why' });
    const resumed = restarted(stopped, 12_000);
    expect(resumed).toEqual({ ...task('a'), startTime: 12_000 });
    expect('endTime' in resumed).toBe(false);
    expect('error' in resumed).toBe(false);
  });

  it('restores a running task as paused with its progress; unreadable text throws', () => {
    const stored = JSON.stringify([
      task('a', { progress: 60 }),
      task('b', { status: 'completed', progress: 100, endTime: 3000 }),
    ]);
    expect(restoreTasks(stored)).toEqual([
      task('a', { status: 'paused', progress: 60 }),
      task('b', { status: 'completed', progress: 100, endTime: 3000 }),
    ]);
    expect(restoreTasks(null)).toEqual([]);
    expect(() => restoreTasks('{not json')).toThrow();
    expect(() => restoreTasks('{"a":1}')).toThrow();
  });
});

describe('task lines', () => {
  it.each([
    [0, 999, '00:00'],
    [5000, 1000, '00:00'],
    [0, 65_000, '01:05'],
    [0, 3_599_999, '59:59'],
    [0, 3_600_000, '01:00:00'],
    [0, 36_000_000 + 61_000, '10:01:01'],
  ])('from %d to %d reads %j', (start, end, text) => {
    expect(elapsedText(start, end, 0)).toBe(text);
  });

  it('counts to now while running and to the end once finished', () => {
    expect(taskLine(task('a'), 62_000)).toBe('转码中 01:01');
    expect(taskLine(task('a', { status: 'completed', endTime: 4000 }), 99_000)).toBe(
      '已完成，耗时 00:03',
    );
    expect(taskLine(task('a', { status: 'error', endTime: 2000 }), 99_000)).toBe(
      '失败，已用时 00:01',
    );
    expect(taskLine(task('a', { status: 'cancelled', endTime: 1000 }), 99_000)).toBe(
      '已取消，耗时 00:00',
    );
  });
});
