// The answers of the device dialog's probe and the direct panel's network assessment.

export type TvServiceProbe = {
  ip: string;
  service_ready: boolean;
  host_alive: boolean;
  open_ports: number[];
  checked_ports: number[];
};

export type CastNetworkAssessment = {
  reason?: string;
  wifi_band?: string | null;
  adapter_type?: string | null;
  adapter_name?: string | null;
  local_ip?: string | null;
  network_tier?: string;
  signal_percent?: number | null;
  tv_infra_freq?: number | null;
};
