// notify_native_webrtc_receiver_issue: the television's stall or ICE-restart report.

import type { NativeReceiverIssueResult } from '@/features/mirror/types/native-webrtc';
import { invoke } from '@/lib/bridge';

export function notifyNativeWebrtcReceiverIssue(issueType: string, message: string) {
  return invoke<NativeReceiverIssueResult>('notify_native_webrtc_receiver_issue', {
    issueType,
    message,
  });
}
