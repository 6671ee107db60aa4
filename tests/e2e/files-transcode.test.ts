// The transcoding view against the real harness and its real ffmpeg: clips made with ffmpeg's
// testsrc, the task list in the page's local storage, pauses (stops) and resumes (restarts),
// the list actions and the window's file drops.
import './fixtures/page-bridge';

import { execFile } from 'node:child_process';
import { mkdtemp, rm, stat, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';

import type { Page } from 'playwright-core';
import { afterAll, beforeAll } from 'vitest';

import type { Harness } from './fixtures/harness';
import { saveScreenshot } from './fixtures/screenshots';
import { describe, expect, test } from './fixtures/test';

const run = promisify(execFile);

let folder: string;
// 3 s: converts in moments. 60 s: still converting when a test acts on it.
let shortClip: string;
let longClip: string;

async function makeClip(path: string, seconds: number, size: string): Promise<void> {
  await run('ffmpeg', [
    '-hide_banner',
    '-loglevel',
    'error',
    '-f',
    'lavfi',
    '-i',
    `testsrc=duration=${seconds}:size=${size}:rate=25`,
    '-c:v',
    'libx264',
    '-preset',
    'ultrafast',
    '-pix_fmt',
    'yuv420p',
    path,
  ]);
}

beforeAll(async () => {
  folder = await mkdtemp(join(tmpdir(), 'velmora-transcode-'));
  shortClip = join(folder, 'movie.final.mkv');
  longClip = join(folder, 'long.mkv');
  const piece = join(folder, 'piece.mkv');
  await Promise.all([makeClip(shortClip, 3, '320x240'), makeClip(piece, 60, '640x360')]);
  // Ten minutes, copied from the encoded minute rather than encoded: the transcodes the tests
  // pause must outlast their steps, and on a loaded machine a minute's were done before them.
  await run('ffmpeg', [
    '-hide_banner',
    '-loglevel',
    'error',
    '-stream_loop',
    '9',
    '-i',
    piece,
    '-c',
    'copy',
    longClip,
  ]);
}, 60_000);

afterAll(async () => {
  await rm(folder, { recursive: true, force: true });
});

const view = (page: Page) => page.locator('.transcode-panel');
const cards = (page: Page) => view(page).locator('.transcode-task');
const card = (page: Page, name: string) => cards(page).filter({ hasText: name });
const statusOf = (page: Page, name: string) => card(page, name).getAttribute('data-status');
const percentOf = (page: Page, name: string) =>
  card(page, name).locator('.transcode-percent').innerText();

async function openTranscodeView(page: Page, harness: Harness, outputDir?: string) {
  await page.getByRole('button', { name: '格式转换' }).click();
  await view(page).getByRole('heading', { name: '视频转码' }).waitFor();
  if (outputDir !== undefined) {
    await harness.call('__harness_dialog_answer', { paths: [outputDir] });
    await view(page).getByRole('button', { name: '更改' }).click();
    await view(page).locator('.transcode-dir').getByText(outputDir).waitFor();
  }
}

async function addByPicker(page: Page, harness: Harness, paths: string[]) {
  await harness.call('__harness_dialog_answer', { paths });
  await view(page)
    .getByRole('button', { name: /点击或拖拽视频文件到此处/ })
    .click();
}

const storedTasks = (page: Page) =>
  page.evaluate(() => JSON.parse(localStorage.getItem('transcode_tasks') ?? '[]') as unknown[]);

// Waits until ffmpeg has reported progress for the task.
async function converting(page: Page, name: string) {
  await expect
    .poll(async () => Number.parseInt(await percentOf(page, name), 10), { timeout: 15_000 })
    .toBeGreaterThan(0);
}

// The page's record of every progress event, from now on.
async function recordProgress(page: Page) {
  await page.evaluate(() => {
    const target = window as unknown as { __progress?: unknown[] };
    target.__progress = [];
    window.__VELMORA_BRIDGE__!.listen('transcode_progress', (payload) =>
      target.__progress!.push(payload),
    );
  });
  return () =>
    page.evaluate(
      () => (window as unknown as { __progress: { id: string; status: string }[] }).__progress,
    );
}

describe('video transcoding view', () => {
  test('a 3 s clip named movie.final.mkv ends completed as movie.final_transcoded.mp4', async ({
    page,
    harness,
  }) => {
    const out = await mkdtemp(join(folder, 'out-'));
    await openTranscodeView(page, harness);
    await expect.poll(() => view(page).getByText('暂无转码任务').count()).toBe(1);
    await saveScreenshot(page, 'files-transcode-empty');
    await openTranscodeView(page, harness, out);
    expect(await page.evaluate(() => localStorage.getItem('transcode_output_dir'))).toBe(out);

    await addByPicker(page, harness, [shortClip]);
    await expect
      .poll(() => statusOf(page, 'movie.final.mkv'), { timeout: 20_000 })
      .toBe('completed');
    expect((await stat(join(out, 'movie.final_transcoded.mp4'))).size).toBeGreaterThan(0);
    expect(await card(page, 'movie.final.mkv').innerText()).toMatch(/已完成，耗时 00:\d\d/);
    expect(await storedTasks(page)).toEqual([
      expect.objectContaining({
        name: 'movie.final.mkv',
        status: 'completed',
        progress: 100,
        outputPath: join(out, 'movie.final_transcoded.mp4'),
        options: {
          input_path: shortClip,
          output_dir: out,
          format: 'mp4',
          resolution: '1080p',
          quality: 'medium',
          hdr_to_sdr: false,
        },
      }),
    ]);
    expect(await view(page).getByText('共 1 个任务').count()).toBe(1);
    await saveScreenshot(page, 'files-transcode-completed');

    await view(page).getByRole('button', { name: '清除已完成' }).click();
    await page.getByText('已清除完成的任务').waitFor();
    expect(await cards(page).count()).toBe(0);
  });

  test('a pause while processing keeps its progress; a resume restarts at 0', async ({
    page,
    harness,
  }) => {
    const out = await mkdtemp(join(folder, 'out-'));
    await openTranscodeView(page, harness, out);
    const events = await recordProgress(page);
    await addByPicker(page, harness, [longClip]);
    await converting(page, 'long.mkv');

    await card(page, 'long.mkv').getByRole('button', { name: '暂停' }).click();
    await expect.poll(() => statusOf(page, 'long.mkv')).toBe('paused');
    const paused = await percentOf(page, 'long.mkv');
    // The stop reports "cancelled"; the paused task stays paused with its progress.
    await expect.poll(async () => (await events()).map((e) => e.status)).toContain('cancelled');
    expect(await statusOf(page, 'long.mkv')).toBe('paused');
    expect(await percentOf(page, 'long.mkv')).toBe(paused);
    await saveScreenshot(page, 'files-transcode-paused');

    // Read before the click's task ends (React commits in microtasks): no progress event can
    // come between.
    const resumed = await page.evaluate(async () => {
      const item = Array.from(document.querySelectorAll('.transcode-task')).find((li) =>
        li.textContent?.includes('long.mkv'),
      )!;
      const resume = Array.from(item.querySelectorAll('button')).find(
        (b) => b.textContent === '继续',
      )!;
      resume.click();
      for (let i = 0; i < 10; i += 1) {
        await Promise.resolve();
      }
      return {
        status: item.getAttribute('data-status'),
        percent: item.querySelector('.transcode-percent')?.textContent,
      };
    });
    expect(resumed).toEqual({ status: 'processing', percent: '0%' });
    await converting(page, 'long.mkv');

    await card(page, 'long.mkv').getByRole('button', { name: '删除记录' }).click();
    await expect.poll(() => cards(page).count()).toBe(0);
    expect(await storedTasks(page)).toEqual([]);
  });

  test('after a reload a task that was processing is paused with its last progress', async ({
    page,
    harness,
  }) => {
    const out = await mkdtemp(join(folder, 'out-'));
    await openTranscodeView(page, harness, out);
    await addByPicker(page, harness, [longClip]);
    await converting(page, 'long.mkv');

    await page.reload();
    await openTranscodeView(page, harness);
    await expect.poll(() => statusOf(page, 'long.mkv')).toBe('paused');
    const [task] = (await storedTasks(page)) as { progress: number; status: string }[];
    expect(task?.status).toBe('paused');
    expect(await percentOf(page, 'long.mkv')).toBe(`${task!.progress}%`);
    expect(task!.progress).toBeGreaterThan(0);
    // The removal stops the conversion the reload left running.
    await card(page, 'long.mkv').getByRole('button', { name: '删除记录' }).click();
    await expect.poll(() => cards(page).count()).toBe(0);
  });

  test('全部暂停 and 全部开始 count what they act on; running times tick each second', async ({
    page,
    harness,
  }) => {
    const out = await mkdtemp(join(folder, 'out-'));
    const now = Date.parse('2026-03-01T10:00:00Z');
    const task = (id: string, status: string, extra: Record<string, unknown> = {}) => ({
      id,
      name: `${id}.mkv`,
      size: 1536,
      progress: 40,
      status,
      startTime: now - 65_000,
      outputPath: join(out, `${id}_transcoded.mp4`),
      inputPath: longClip,
      options: {
        input_path: longClip,
        output_dir: out,
        format: 'mp4',
        resolution: '720p',
        quality: 'medium',
        hdr_to_sdr: false,
      },
      ...extra,
    });
    const stored = [
      task('run1', 'processing'),
      task('run2', 'processing'),
      task('failed', 'error', { endTime: now - 5000 }),
      task('done', 'completed', { progress: 100, endTime: now - 5000 }),
    ];
    await page.addInitScript((tasks) => {
      if (sessionStorage.getItem('seeded') === null) {
        sessionStorage.setItem('seeded', '1');
        localStorage.setItem('transcode_tasks', JSON.stringify(tasks));
      }
    }, stored);
    await page.clock.install({ time: now - 1000 });
    await page.clock.pauseAt(now);
    await page.reload();
    await openTranscodeView(page, harness);

    expect(await statusOf(page, 'run1')).toBe('paused');
    expect(await card(page, 'done').innerText()).toContain('已完成，耗时 01:00');
    expect(await card(page, 'failed').innerText()).toContain('失败，已用时 01:00');
    await view(page).getByRole('button', { name: '全部暂停' }).click();
    expect(await page.getByText(/^已停止 /).count()).toBe(0);

    await view(page).getByRole('button', { name: '全部开始' }).click();
    await page.getByText('已开始 3 个任务').waitFor();
    for (const name of ['run1', 'run2', 'failed']) {
      expect(await statusOf(page, name)).toBe('processing');
    }
    expect(await card(page, 'run1').innerText()).toContain('转码中 00:00');
    await page.clock.runFor(3000);
    await expect.poll(() => card(page, 'run1').innerText()).toContain('转码中 00:03');
    expect(await card(page, 'run1').innerText()).toContain('1.5 KB');
    await saveScreenshot(page, 'files-transcode-list');

    await view(page).getByRole('button', { name: '全部暂停' }).click();
    await page.getByText('已停止 3 个任务').waitFor();
    for (const name of ['run1', 'run2', 'failed']) {
      expect(await statusOf(page, name)).toBe('paused');
    }
    expect(await statusOf(page, 'done')).toBe('completed');
    expect(await view(page).getByText('共 4 个任务').count()).toBe(1);
  });

  test('paths dropped on the window add tasks while the view is shown, not while hidden', async ({
    page,
    harness,
  }) => {
    const out = await mkdtemp(join(folder, 'out-'));
    await openTranscodeView(page, harness, out);
    const missing = join(folder, 'gone', 'missing.mov');
    const drop = (paths: string[]) =>
      harness.call('__harness_emit', { event: 'velmora://drag-drop', payload: { paths } });
    // The harness answers an emit before the page has the event: a drop is followed by a wait
    // for the page's receipt, so that a view switched to next cannot be the one it reaches.
    const dropReceived = async (paths: string[]) => {
      await page.evaluate(() => {
        const target = window as unknown as { __dropped?: Promise<void> };
        target.__dropped = new Promise<void>((resolve) => {
          const unlisten = window.__VELMORA_BRIDGE__!.listen('velmora://drag-drop', () => {
            unlisten();
            resolve();
          });
        });
      });
      await drop(paths);
      await page.evaluate(() => (window as unknown as { __dropped: Promise<void> }).__dropped);
    };

    await drop([shortClip, missing]);
    await expect.poll(() => cards(page).count()).toBe(2);
    await page.getByText('启动转码失败: 输入文件不存在').waitFor();
    await expect.poll(() => statusOf(page, 'missing.mov')).toBe('error');
    await expect
      .poll(() => statusOf(page, 'movie.final.mkv'), { timeout: 20_000 })
      .toBe('completed');
    // A drop carries no sizes.
    expect(((await storedTasks(page)) as { size: number }[]).map((t) => t.size)).toEqual([0, 0]);

    await page.getByRole('button', { name: '镜像投屏' }).click();
    await dropReceived([shortClip]);
    await page.getByRole('button', { name: '格式转换' }).click();
    // The hidden view's drop is not followed: a drop now shows that events do arrive.
    await drop([missing]);
    await expect.poll(() => cards(page).count()).toBe(3);
    expect(await cards(page).filter({ hasText: 'movie.final.mkv' }).count()).toBe(1);
  });

  test('a file that is not a video fails with the reason ffmpeg gives beside its line, again on 继续', async ({
    page,
    harness,
  }) => {
    const out = await mkdtemp(join(folder, 'out-'));
    await openTranscodeView(page, harness, out);
    const notes = join(folder, 'notes.mov');
    await writeFile(notes, 'these are notes, not a video\n');
    const progress = await recordProgress(page);
    const failures = async () => (await progress()).filter((e) => e.status === 'error').length;
    await harness.call('__harness_emit', {
      event: 'velmora://drag-drop',
      payload: { paths: [notes] },
    });
    const reason = card(page, 'notes.mov').locator('.transcode-task-reason');
    for (const attempt of [1, 2]) {
      await expect.poll(failures, { timeout: 20_000 }).toBe(attempt);
      await expect.poll(() => statusOf(page, 'notes.mov')).toBe('error');
      expect(await card(page, 'notes.mov').locator('.transcode-task-status').innerText()).toMatch(
        /^失败，已用时 \d\d:\d\d$/,
      );
      await expect.poll(() => reason.innerText()).toBe('Invalid data found when processing input');
      if (attempt === 1) {
        await saveScreenshot(page, 'transcode-not-a-video');
        await card(page, 'notes.mov').getByRole('button', { name: '继续' }).click();
      }
    }
  });
});
