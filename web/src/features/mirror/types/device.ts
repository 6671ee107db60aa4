// The target television as the device dialog hands it over and "last_device" stores it, and
// the records that device search answers.

// One television found by `search_devices`.
export type DiscoveredDevice = {
  id: string;
  name: string;
  ip: string;
  port?: number | null;
  model?: string | null;
  device_type?: string | null;
  service_role?: string | null;
  platform?: string | null;
  running_apps?: unknown;
};

// `raw` is the discovery record, or for a typed address { ip, port, manual: true }.
export type DeviceRaw = Partial<DiscoveredDevice> & { manual?: boolean; [key: string]: unknown };

export type DeviceRecord = {
  id: string;
  name: string;
  // "<ip>" or "<ip>:<port>"; every flow uses the part before the first ":".
  ip: string;
  model: string;
  status: string;
  deviceId: string | null;
  raw: DeviceRaw;
  port?: number;
  isOnline?: boolean;
};
