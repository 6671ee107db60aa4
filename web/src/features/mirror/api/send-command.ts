// send_command: one event datagram to the maker's app on the television.

import { invoke } from '@/lib/bridge';

export type SendCommandParams = {
  device_ip: string;
  device_port: number;
  event_name: string;
  event_data: unknown;
  device_id?: string;
  action?: string;
  from?: string;
};

export function sendCommand(params: SendCommandParams) {
  return invoke<null>('send_command', { params });
}
