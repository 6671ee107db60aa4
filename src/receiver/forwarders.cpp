// The forwarders call the sink outside every lock; the receiver's record is locked only to
// write the status and the two generation fields.
#include "receiver/forwarders.h"

#include <utility>
#include <variant>

#include "app/receiver_window_flags.h"
#include "logging/logging.h"

namespace velmora::receiver {

namespace asio = boost::asio;

namespace {

const logging::LoggerPtr& commands_log() {
  static const logging::LoggerPtr logger = logging::get(kCommandsLog);
  return logger;
}

asio::awaitable<void> on_video_connection(bool connected,
                                          const ReceiverMediaSinkPtr& sink,
                                          const SharedReceiverState& state,
                                          const SessionHooks& hooks,
                                          const ForwarderStatusFacts& facts) {
  records::ReceiverStatus status = video_connection_status(facts, connected);
  if (auto record = state->lock()) {
    (*record)->status = status;
  }
  if (!connected) {
    app::receiver_hidden_by_user.store(false);
  } else {
    if (hooks.preempt_cast_playback) {
      hooks.preempt_cast_playback();
    }
    if (sink != nullptr) {
      if (auto started = start_pipeline_for_session(state, *sink, true)) {
        if (*started) {
          sink->set_audio_muted(receiver_muted.load());
          commands_log()->info("[Pontiro Receiver] playback started on video connect (play() was "
                               "not called by negotiation)");
        } else {
          commands_log()->error("[Pontiro Receiver] failed to start playback on video connect: {}",
                                started->error());
        }
      }
    }
    if (hooks.show_receiver_window) {
      auto shown = co_await hooks.show_receiver_window();
      if (!shown) {
        commands_log()->error("[Pontiro Receiver] failed to open receiver window: {}",
                              shown.error());
      }
    }
  }
  if (hooks.publish_status) {
    hooks.publish_status(status);
  }
}

}  // namespace

records::ReceiverStatus video_connection_status(const ForwarderStatusFacts& facts, bool connected) {
  records::ReceiverStatus status = records::default_receiver_status();
  status.phase = connected ? "connected" : "listening";
  status.label = std::string(connected ? "手机已连接" : "等待手机连接") + " · " + facts.bind_ip;
  status.bind_ip = facts.bind_ip;
  status.signaling_port = facts.signaling_port;
  status.ssid = facts.ssid;
  status.connected = connected;
  return status;
}

std::optional<SinkOutcome>
start_pipeline_for_session(const SharedReceiverState& state, ReceiverMediaSink& sink, bool raise) {
  {
    auto record = state->lock();
    if (!record) {
      return std::nullopt;
    }
    ReceiverState& fields = **record;
    if (raise) {
      ++fields.session_generation;
    }
    if (fields.pipeline_started_generation == fields.session_generation) {
      return std::nullopt;
    }
    fields.pipeline_started_generation = fields.session_generation;
  }
  return sink.start_receiver_pipelines();
}

asio::awaitable<void> run_video_forwarder(VideoEventReceiver events,
                                          ReceiverMediaSinkPtr sink,
                                          SharedReceiverState state,
                                          SessionHooks hooks,
                                          ForwarderStatusFacts facts) {
  while (auto event = co_await events.receive()) {
    if (auto* frame = std::get_if<ReceivedMediaFrame>(&*event)) {
      if (sink != nullptr) {
        sink->push_video_frame(frame->payload, frame->pts_us, frame->flag);
      }
      continue;
    }
    co_await on_video_connection(std::get<VideoConnectionState>(*event).connected, sink, state,
                                 hooks, facts);
  }
}

asio::awaitable<void> run_audio_frame_forwarder(AudioFrameReceiver frames,
                                                ReceiverMediaSinkPtr sink) {
  while (auto frame = co_await frames.receive()) {
    if (sink != nullptr) {
      sink->push_audio_frame(frame->payload, frame->pts_us, frame->flag);
    }
  }
}

}  // namespace velmora::receiver
