// The records of the television console: the connected device with its details, a device of
// the LAN scan and an app of the television.

export type DeviceDetails = {
  model: string;
  android_version: string;
  sdk_version: string;
  serial: string;
  resolution: string;
  density: string;
  ram_total: string;
  ram_used: string;
  ram_free: string;
  storage_total: string;
  storage_used: string;
  storage_free: string;
  cpu_hardware: string;
  cpu_cores: number;
  cpu_arch: string;
  gpu_renderer: string;
  opengl_version: string;
  uptime: string;
  network_type: string;
  network_ip: string;
  mac_wlan0: string;
  mac_eth0: string;
  wifi_ssid: string;
  wifi_rssi: string;
  bluetooth_name: string;
  bluetooth_mac: string;
  bluetooth_enabled: boolean;
};

export type TvDevice = DeviceDetails & { ip: string; port: number; isConnected: boolean };

export const kEmptyDevice: TvDevice = {
  ip: '',
  port: 5555,
  isConnected: false,
  model: '',
  android_version: '',
  sdk_version: '',
  serial: '',
  resolution: '',
  density: '',
  ram_total: '',
  ram_used: '',
  ram_free: '',
  storage_total: '',
  storage_used: '',
  storage_free: '',
  cpu_hardware: '',
  cpu_cores: 0,
  cpu_arch: '',
  gpu_renderer: '',
  opengl_version: '',
  uptime: '',
  network_type: '',
  network_ip: '',
  mac_wlan0: '',
  mac_eth0: '',
  wifi_ssid: '',
  wifi_rssi: '',
  bluetooth_name: '',
  bluetooth_mac: '',
  bluetooth_enabled: false,
};

export type LastDevice = { ip: string; port: number };

// One answer entry of scan_local_network, after naming: name and model are always set.
export type ScannedDevice = { ip: string; port: number; name: string; model: string };

export type AppEntry = {
  id: string;
  packageName: string;
  appName: string;
  version: string;
  size: string;
  isSystemApp: boolean;
  isRunning: boolean;
};

export type AppFilter = 'all' | 'user' | 'system' | 'running';

export type Section = 'install' | 'apps' | 'info' | 'screen';

export const deviceTarget = (device: { ip: string; port: number }) => `${device.ip}:${device.port}`;
