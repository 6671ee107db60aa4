// The eight tasks in start order; each listener's task owns its socket, so cancelling the task
// frees the port.
#include "receiver/server_tasks.h"

#include <utility>

#include "logging/logging.h"
#include "receiver/detail/server_tasks.h"
#include "receiver/listeners.h"
#include "receiver/session_watcher.h"
#include "receiver/signaling.h"

namespace velmora::receiver {

namespace asio = boost::asio;

namespace {

asio::awaitable<void> serve_signaling(webdav::TcpListener listener, SignalingStatePtr state) {
  auto serve = run_signaling_server(std::move(listener), std::move(state));
  auto served = co_await std::move(serve);
  if (!served) {
    logging::get(kSignalingLogTarget)
        ->error("[Pontiro Receiver] signaling server ended: {}", served.error());
  }
}

}  // namespace

std::vector<TaskHandle> start_receiver_server_tasks(const ReceiverContextPtr& context,
                                                    ServerTaskInputs& inputs) {
  const auto& executor = context->executor;
  auto [announce, announcements] = make_announcement_queue();
  auto [video_events, video_receiver] = make_media_queue<VideoChannelEvent>(*context->io);
  auto [audio_frames, audio_receiver] = make_media_queue<ReceivedMediaFrame>(*context->io);

  auto signaling = std::make_shared<SignalingState>();
  signaling->ip = inputs.bind_ip;
  signaling->mac = inputs.mac;
  signaling->session_announcements = std::move(announce);
  signaling->session = inputs.session;
  signaling->video_port = inputs.video.port;
  signaling->audio_port = inputs.audio.port;
  signaling->control_port = inputs.control.tcp.port;

  const ListenerContext listening{.state = inputs.state, .session = inputs.session};
  const ForwarderStatusFacts facts{
      .bind_ip = inputs.bind_ip, .signaling_port = inputs.signaling.port, .ssid = inputs.ssid};
  const std::uint16_t control_port = inputs.control.tcp.port;

  std::vector<TaskHandle> tasks;
  tasks.push_back(spawn_task(
      executor, serve_signaling(std::move(inputs.signaling.listener), std::move(signaling)),
      "run_signaling_server"));
  tasks.push_back(spawn_task(
      executor, run_video_listener(std::move(inputs.video.acceptor), video_events, listening),
      "run_video_listener"));
  tasks.push_back(spawn_task(
      executor, run_audio_listener(std::move(inputs.audio.acceptor), audio_frames, listening),
      "run_audio_listener"));
  tasks.push_back(spawn_task(executor,
                             run_control_listener(std::move(inputs.control.tcp.acceptor),
                                                  std::move(inputs.control.udp), control_port,
                                                  listening, inputs.pipeline),
                             "run_control_listener"));
  tasks.push_back(spawn_task(
      executor,
      watch_phone_sessions(std::move(announcements), inputs.pipeline, inputs.state, context->hooks),
      "watch_phone_sessions"));
  tasks.push_back(spawn_task(executor,
                             run_video_forwarder(std::move(video_receiver), inputs.pipeline,
                                                 inputs.state, context->hooks, facts),
                             "run_video_forwarder"));
  tasks.push_back(spawn_task(executor,
                             run_audio_frame_forwarder(std::move(audio_receiver), inputs.pipeline),
                             "run_audio_frame_forwarder"));
  tasks.push_back(spawn_task(
      executor,
      watch_default_audio_output(inputs.pipeline, {.default_output_id = context->default_output_id,
                                                   .blocking = context->blocking}),
      "watch_default_audio_output"));
  return tasks;
}

}  // namespace velmora::receiver
