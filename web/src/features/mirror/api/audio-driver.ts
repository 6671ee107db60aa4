// The macOS audio driver (BlackHole) commands of the WebRTC panel and the in-page sender.

import { invoke } from '@/lib/bridge';

export function reinstallAudioDriver() {
  return invoke<null>('reinstall_audio_driver');
}

export function uninstallAudioDriver() {
  return invoke<null>('uninstall_audio_driver');
}

export function checkAndInstallAudioDriver() {
  return invoke<null>('check_and_install_audio_driver');
}

export function checkBlackholeDriverInstalled() {
  return invoke<boolean>('check_blackhole_driver_installed');
}

export function checkIsBlackholeDefaultOutput() {
  return invoke<boolean>('check_is_blackhole_default_output');
}
