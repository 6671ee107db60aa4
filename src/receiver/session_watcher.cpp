// Both watchers call the sink outside every lock; the device query and the audio restart run on
// the blocking pool so they never hold a runtime worker.
#include "receiver/session_watcher.h"

#include <exception>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/await.h"
#include "logging/logging.h"

namespace velmora::receiver {

namespace asio = boost::asio;

namespace {

const logging::LoggerPtr& commands_log() {
  static const logging::LoggerPtr logger = logging::get(kCommandsLog);
  return logger;
}

asio::awaitable<void> open_session(const std::string& session_id,
                                   const ReceiverMediaSinkPtr& sink,
                                   const SharedReceiverState& state,
                                   const SessionHooks& hooks) {
  const auto& log = commands_log();
  log->info("New session started: {}", session_id);
  if (hooks.preempt_cast_playback) {
    hooks.preempt_cast_playback();
  }
  if (hooks.show_receiver_window) {
    auto shown = co_await hooks.show_receiver_window();
    if (!shown) {
      log->error("[Pontiro Receiver] failed to open receiver window for session {}: {}", session_id,
                 shown.error());
    }
  }
  if (sink == nullptr) {
    co_return;
  }
  if (auto started = start_pipeline_for_session(state, *sink, false)) {
    if (*started) {
      sink->set_audio_muted(receiver_muted.load());
    } else {
      log->error("[Pontiro Receiver] failed to start playback for session {}: {}", session_id,
                 started->error());
    }
  }
}

}  // namespace

asio::awaitable<void> watch_phone_sessions(AnnouncementReceiver announcements,
                                           ReceiverMediaSinkPtr sink,
                                           SharedReceiverState state,
                                           SessionHooks hooks) {
  while (auto announcement = co_await announcements.receive()) {
    if (announcement->skipped != 0) {
      commands_log()->warn("[Pontiro Receiver] session watcher fell behind: skipped {} older "
                           "sessions, going on with {}",
                           announcement->skipped, announcement->session_id);
    }
    co_await open_session(announcement->session_id, sink, state, hooks);
  }
}

asio::awaitable<void> watch_default_audio_output(ReceiverMediaSinkPtr sink,
                                                 AudioOutputWatch watch) {
  const auto& log = commands_log();
  std::optional<std::string> last_seen;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(watch.period);
    co_await timer.async_wait(asio::use_awaitable);
    std::optional<std::string> current;
    try {
      // Named, not a temporary of the co_await expression: GCC 12 destroys those twice.
      auto reading =
          base::run_blocking<std::optional<std::string>>(*watch.blocking, watch.default_output_id);
      current = co_await std::move(reading);
    } catch (const std::exception&) {
      continue;
    }
    if (!current) {
      continue;
    }
    if (!last_seen || *last_seen == *current) {
      last_seen = std::move(current);
      continue;
    }
    log->info("[Pontiro Receiver] default audio output changed, repicking audio sink");
    SinkOutcome restarted;
    try {
      auto restarting = base::run_blocking<SinkOutcome>(
          *watch.blocking, [sink] { return sink->restart_audio_pipeline(); });
      restarted = co_await std::move(restarting);
    } catch (const std::exception& failure) {
      restarted = std::unexpected(std::string("join error: ") + failure.what());
    }
    if (!restarted) {
      log->error("[Pontiro Receiver] repick audio output failed: {}", restarted.error());
    }
    last_seen = std::move(current);
  }
}

}  // namespace velmora::receiver
