// The native relay: the back end's GStreamer sender makes the offer and the candidates; the
// window only carries the signaling between that sender and the television's room.

export {
  installNativeRelayFlows,
  startNativeRelay,
  stopNativeRelay,
  type NativeRelayOptions,
  type TvReceiverLaunch,
} from '@/features/mirror/native-relay/relay';
export {
  loadNativeBootPolicy,
  nativeBootPolicyStore,
  nativeWebRtcAllowed,
} from '@/features/mirror/native-relay/boot-policy';
