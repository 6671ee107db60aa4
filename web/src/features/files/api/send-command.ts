// send_command: one UDP datagram to the television's app.

import { invoke } from '@/lib/bridge';

export function sendCommand(params: {
  device_ip: string;
  device_port: number;
  event_name: string;
  event_data: unknown;
}) {
  return invoke<null>('send_command', { params });
}
