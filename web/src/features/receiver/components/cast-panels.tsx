// The audio card of an audio cast and the cast bar over a video cast.

import { useState } from 'react';

import { kReceiverIcons } from '@/features/receiver/components/icons';
import {
  kControlMute,
  kControlPlayPause,
  kControlSeek,
  kControlVolume,
  type CastMetadata,
  type CastPlayback,
} from '@/features/receiver/types/receiver';
import { castTimeText } from '@/features/receiver/utils/cast-time';

export function AudioCard({
  playback,
  metadata,
  onPlayPause,
  onStop,
}: {
  playback: CastPlayback;
  metadata: CastMetadata | null;
  onPlayPause: () => void;
  onStop: () => void;
}) {
  const cover = metadata?.artworkDataUrl ?? metadata?.artworkUrl ?? null;
  const byline = [metadata?.artist, metadata?.album].filter((part) => !!part).join(' · ');
  const playing = playback.state === 'playing';
  return (
    <div className="receiver-audio-card">
      {cover ? (
        <img className="receiver-audio-cover" src={cover} alt="" />
      ) : (
        <span className="receiver-audio-cover music" aria-hidden="true" />
      )}
      <div className="receiver-audio-title">{metadata?.title ?? '正在投音频'}</div>
      <div className="receiver-audio-byline">{byline || 'AirPlay 音频'}</div>
      <div className="receiver-audio-buttons">
        {(playback.controls & kControlPlayPause) !== 0 && (
          <button type="button" title={playing ? '暂停' : '播放'} onClick={onPlayPause}>
            {playing ? '暂停' : '播放'}
          </button>
        )}
        <button type="button" title="结束投放" onClick={onStop}>
          结束
        </button>
      </div>
    </div>
  );
}

export type CastBarProps = {
  playback: CastPlayback;
  position: number;
  playPauseBusy: boolean;
  muted: boolean;
  volume: number;
  onPlayPause: () => void;
  onSeekInput: (ms: number) => void;
  onSeekRelease: (ms: number) => void;
  onVolumeInput: (value: number) => void;
  onVolumeStart: () => void;
  onVolumeEnd: (value: number) => void;
  onMute: () => void;
  onEnter: () => void;
  onLeave: () => void;
  ref: (element: HTMLDivElement | null) => void;
};

export function CastBar({ ref, ...props }: CastBarProps) {
  const { playback } = props;
  const [dragging, setDragging] = useState(false);
  const seekable = (playback.controls & kControlSeek) !== 0 && playback.durationMs > 0;
  const playing = playback.state === 'playing';
  return (
    <div
      ref={ref}
      className="receiver-cast-bar"
      onPointerEnter={props.onEnter}
      onPointerLeave={props.onLeave}
      onPointerDown={(event) => event.stopPropagation()}
    >
      {(playback.controls & kControlPlayPause) !== 0 && (
        <button
          type="button"
          title={playing ? '暂停' : '播放'}
          disabled={props.playPauseBusy}
          onClick={props.onPlayPause}
        >
          {playing ? kReceiverIcons.pause : kReceiverIcons.play}
        </button>
      )}
      {seekable && (
        <>
          <span className="receiver-cast-time">{castTimeText(props.position)}</span>
          <input
            type="range"
            aria-label="进度"
            min={0}
            max={Math.max(0, playback.durationMs)}
            step={1000}
            value={props.position}
            onChange={(event) => {
              setDragging(true);
              props.onSeekInput(Number(event.target.value));
            }}
            onPointerUp={(event) => {
              setDragging(false);
              props.onSeekRelease(Number((event.target as HTMLInputElement).value));
            }}
            onKeyUp={(event) => {
              if (dragging) {
                setDragging(false);
                props.onSeekRelease(Number((event.target as HTMLInputElement).value));
              }
            }}
          />
          <span className="receiver-cast-time">{castTimeText(playback.durationMs)}</span>
        </>
      )}
      {(playback.controls & kControlVolume) !== 0 && (
        <input
          type="range"
          title="音量"
          aria-label="音量"
          min={0}
          max={100}
          step={5}
          value={props.volume}
          onPointerDown={props.onVolumeStart}
          onChange={(event) => props.onVolumeInput(Number(event.target.value))}
          onPointerUp={(event) =>
            props.onVolumeEnd(Number((event.target as HTMLInputElement).value))
          }
        />
      )}
      {(playback.controls & kControlMute) !== 0 && (
        <button type="button" title={props.muted ? '取消静音' : '静音'} onClick={props.onMute}>
          {props.muted ? kReceiverIcons.soundOff : kReceiverIcons.soundOn}
        </button>
      )}
    </div>
  );
}
