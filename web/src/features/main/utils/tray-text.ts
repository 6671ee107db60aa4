// The tray's mirroring item text.

export type ConnectedDevice = { name?: string | null; ip?: string | null } | null;

export function trayMirrorText(device: ConnectedDevice, streaming: boolean): string {
  const address = (device?.ip ?? '').replace(/:\d+$/, '');
  const name = device?.name || address;
  const verb = streaming ? '停止镜像' : '镜像投屏';
  return name === '' ? verb : `${verb} (${name})`;
}
