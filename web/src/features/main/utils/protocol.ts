// The preferred mirroring protocol after normalisation (the rule lives in the shared module).

export {
  normaliseProtocol,
  platformDefaultProtocol,
  type MirrorProtocol,
} from '@/lib/mirror-protocol';
