// Connecting adb to a television: one current attempt (its token), a 15 s limit of our own,
// cancellation, the device's details and the last device; disconnecting.

import { useCallback, useEffect, useRef, useState } from 'react';

import { connectAdb } from '@/features/tv/api/connect-adb';
import { executeAdbCommand } from '@/features/tv/api/execute-adb-command';
import { getDeviceDetails } from '@/features/tv/api/get-device-details';
import { deviceTarget, kEmptyDevice, type LastDevice, type TvDevice } from '@/features/tv/types/tv';
import { readLastDevice, writeLastDevice } from '@/features/tv/utils/console-storage';
import { confirmModal, toast } from '@/lib/ui/notify';

export const kConnectTimeoutMs = 15_000;
export const kConnectTimeoutText = '连接超时 (15s)';

type AttemptToken = { cancelled: boolean };

export function useTvConnection(hooks: {
  // Awaited after a connection, before it is reported (the app list).
  afterConnect: (target: string) => Promise<void>;
  afterDisconnect: () => void;
  onConnected: () => void;
}) {
  const [device, setDevice] = useState<TvDevice>(kEmptyDevice);
  const [lastDevice, setLastDevice] = useState<LastDevice>(readLastDevice);
  const [connectingTarget, setConnectingTarget] = useState<string | null>(null);
  const tokenRef = useRef<AttemptToken | null>(null);
  const targetRef = useRef<string | null>(null);
  const hooksRef = useRef(hooks);
  useEffect(() => {
    hooksRef.current = hooks;
  });

  const loadDetails = useCallback(async (ip: string, port: number) => {
    try {
      const details = await getDeviceDetails(ip, port);
      setDevice((current) => ({ ...current, ...details }));
    } catch {
      setDevice((current) => ({ ...current, model: 'Unknown Device' }));
    }
  }, []);

  const cancel = useCallback(() => {
    if (tokenRef.current !== null) {
      tokenRef.current.cancelled = true;
    }
    tokenRef.current = null;
    targetRef.current = null;
    setConnectingTarget(null);
    toast('info', '已取消连接');
  }, []);

  // A running attempt to another target is cancelled first; one to the same target is only
  // cancelled. Answers whether an attempt was cancelled and nothing else is to be done.
  const cancelRunning = useCallback(
    (target: string): boolean => {
      if (tokenRef.current === null) {
        return false;
      }
      const same = targetRef.current === target;
      cancel();
      return same;
    },
    [cancel],
  );

  const connect = useCallback(
    async (ip: string, port: number) => {
      const target = deviceTarget({ ip, port });
      if (cancelRunning(target)) {
        return;
      }
      const token: AttemptToken = { cancelled: false };
      tokenRef.current = token;
      targetRef.current = target;
      setConnectingTarget(target);
      // The timer is not stopped by an earlier answer; a cancelled attempt never times out.
      const timeout = new Promise<never>((_, reject) =>
        setTimeout(() => {
          if (!token.cancelled) {
            reject(new Error(kConnectTimeoutText));
          }
        }, kConnectTimeoutMs),
      );
      try {
        await Promise.race([connectAdb(ip, port), timeout]);
        if (token.cancelled) {
          return;
        }
        setDevice((current) => ({ ...current, ip, port, isConnected: true }));
        await loadDetails(ip, port);
        await hooksRef.current.afterConnect(target);
        setLastDevice({ ip, port });
        writeLastDevice({ ip, port });
        hooksRef.current.onConnected();
        toast('success', `已连接到 ${target}`);
      } catch (error) {
        if (!token.cancelled) {
          toast('error', `连接失败: ${error instanceof Error ? error.message : String(error)}`);
        }
      } finally {
        if (tokenRef.current === token) {
          tokenRef.current = null;
          targetRef.current = null;
          setConnectingTarget(null);
        }
      }
    },
    [cancelRunning, loadDetails],
  );

  const disconnect = async () => {
    const confirmed = await confirmModal({
      title: '断开连接',
      text: '确定要断开当前设备的连接吗？',
      okLabel: '断开',
      cancelLabel: '取消',
    });
    if (!confirmed) {
      return;
    }
    try {
      await executeAdbCommand(['disconnect', deviceTarget(device)]);
    } catch {
      // The television is forgotten here whatever adb says.
    }
    setDevice((current) => ({ ...current, isConnected: false, ip: '' }));
    hooksRef.current.afterDisconnect();
    toast('info', '已断开连接');
  };

  const refreshDetails = () => {
    if (device.isConnected) {
      void loadDetails(device.ip, device.port);
    }
  };

  return {
    device,
    lastDevice,
    connectingTarget,
    connect,
    cancelRunning,
    disconnect,
    refreshDetails,
  };
}
