// The screen section's work, kept by the console so it outlives a change of section: the save
// folder, the 2 s preview, screenshots and the recording with its 1 s counter.

import { useCallback, useEffect, useRef, useState } from 'react';

import { captureScreenshot } from '@/features/tv/api/capture-screenshot';
import { downloadDir } from '@/features/tv/api/download-dir';
import { getScreenPreview } from '@/features/tv/api/get-screen-preview';
import { openFileExternally } from '@/features/tv/api/open-file-externally';
import { pickFolder } from '@/features/tv/api/pick-files';
import { startScreenRecording } from '@/features/tv/api/start-screen-recording';
import { stopScreenRecording } from '@/features/tv/api/stop-screen-recording';
import {
  kStorageKeys,
  readRecordBitrate,
  readRecordPath,
  readRecordSize,
  readRecordTimeLimit,
  writeRecordOption,
  writeRecordPath,
} from '@/features/tv/utils/console-storage';
import { toast } from '@/lib/ui/notify';

export const kPreviewMs = 2000;
const kTickMs = 1000;

export type RecordOptions = { size: string; bitRate: number; timeLimit: number };

export function useScreenCapture(target: string | null, previewOn: boolean) {
  const [savePath, setSavePath] = useState(() => readRecordPath() ?? 'Downloads');
  const [options, setOptions] = useState<RecordOptions>(() => ({
    size: readRecordSize(),
    bitRate: readRecordBitrate(),
    timeLimit: readRecordTimeLimit(),
  }));
  const [preview, setPreview] = useState<string | null>(null);
  const [previewLoading, setPreviewLoading] = useState(false);
  const [recording, setRecording] = useState(false);
  const [elapsed, setElapsed] = useState(0);
  const recordingRef = useRef(false);
  const timerRef = useRef<ReturnType<typeof setInterval> | null>(null);

  useEffect(() => {
    if (readRecordPath() !== null) {
      return;
    }
    let live = true;
    downloadDir()
      .then((dir) => {
        if (live) {
          setSavePath(dir);
        }
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, []);

  const previewTarget = previewOn ? target : null;
  useEffect(() => {
    if (previewTarget === null) {
      return;
    }
    let live = true;
    const tick = () => {
      if (recordingRef.current) {
        return;
      }
      setPreviewLoading(true);
      getScreenPreview(previewTarget)
        .then((image) => {
          if (live) {
            setPreview(image);
          }
        })
        .catch(() => undefined)
        .finally(() => {
          if (live) {
            setPreviewLoading(false);
          }
        });
    };
    tick();
    const timer = setInterval(tick, kPreviewMs);
    return () => {
      live = false;
      clearInterval(timer);
      setPreview(null);
      setPreviewLoading(false);
    };
  }, [previewTarget]);

  const clearTimer = () => {
    if (timerRef.current !== null) {
      clearInterval(timerRef.current);
      timerRef.current = null;
    }
  };
  // Unmounting clears the counter; a recording that runs goes on on the television.
  useEffect(() => clearTimer, []);

  const stopRecording = useCallback(
    async (deviceId: string) => {
      clearTimer();
      toast('info', '正在停止录制并拉取文件...');
      try {
        await stopScreenRecording(deviceId, savePath);
        toast('success', '录制完成');
      } catch (error) {
        toast('error', `停止录制失败: ${String(error)}`);
      }
      recordingRef.current = false;
      setRecording(false);
    },
    [savePath],
  );

  const startRecording = async (deviceId: string) => {
    const limit = options.timeLimit;
    try {
      await startScreenRecording({
        deviceId,
        size: options.size === '' ? null : options.size,
        bitRate: options.bitRate,
        timeLimit: limit,
      });
    } catch (error) {
      toast('error', `录制失败: ${String(error)}`);
      return;
    }
    recordingRef.current = true;
    setRecording(true);
    setElapsed(0);
    let seconds = 0;
    clearTimer();
    timerRef.current = setInterval(() => {
      seconds += 1;
      setElapsed(seconds);
      if (seconds >= limit) {
        void stopRecording(deviceId);
        toast('warning', `已达到录制时长限制 (${limit}秒)，自动停止并保存`);
      }
    }, kTickMs);
    toast('success', '开始录制');
  };

  const screenshot = async (deviceId: string) => {
    toast('info', '正在截图...');
    try {
      await captureScreenshot(deviceId, savePath);
      toast('success', '截图已保存');
    } catch (error) {
      toast('error', `截图失败: ${String(error)}`);
    }
  };

  const setOption = <K extends keyof RecordOptions>(key: K, value: RecordOptions[K]) => {
    setOptions((current) => ({ ...current, [key]: value }));
    const storageKey = {
      size: kStorageKeys.recordSize,
      bitRate: kStorageKeys.recordBitrate,
      timeLimit: kStorageKeys.recordTimeLimit,
    }[key];
    writeRecordOption(storageKey, value);
  };

  const chooseFolder = async () => {
    try {
      const folder = await pickFolder(savePath);
      if (typeof folder === 'string' && folder !== '') {
        setSavePath(folder);
        writeRecordPath(folder);
      }
    } catch (error) {
      toast('error', String(error));
    }
  };

  const openFolder = async () => {
    if (savePath === '') {
      return;
    }
    try {
      await openFileExternally(savePath);
    } catch (error) {
      toast('error', String(error));
    }
  };

  return {
    savePath,
    options,
    setOption,
    preview,
    previewLoading,
    recording,
    elapsed,
    startRecording,
    stopRecording,
    screenshot,
    chooseFolder,
    openFolder,
  };
}
