// Polls the media server, logs warm-up lines and reads one bus message between polls. The bus is
// read only here until the attempt is confirmed; the bus thread takes it over afterwards.
#include "rtsp/publish_confirmation.h"

#include <chrono>
#include <optional>
#include <utility>

#include <gst/gst.h>

#include "base/await.h"
#include "base/gobject_ptr.h"
#include "base/gst_ptr.h"
#include "base/gst_text.h"
#include "rtsp/bus_text.h"

namespace velmora::rtsp {

namespace {

constexpr std::chrono::milliseconds kReadinessCheck{150};
constexpr std::chrono::milliseconds kBusWait{120};
constexpr std::string_view kPrefix = "[Windows GStreamer RTSP] ";

// What one bus read found that the confirmation acts on.
struct BusEvent {
  enum class Kind { nothing, pipeline_state, warning, error } kind = Kind::nothing;
  GstState old_state = GST_STATE_VOID_PENDING;
  GstState new_state = GST_STATE_VOID_PENDING;
  std::string text;
};

BusEvent read_bus_once(GstBus* bus, const std::string& pipeline_name) {
  base::GstMessagePtr message(gst_bus_timed_pop(
      bus, static_cast<GstClockTime>(
               std::chrono::duration_cast<std::chrono::nanoseconds>(kBusWait).count())));
  BusEvent event;
  if (message == nullptr) {
    return event;
  }
  switch (GST_MESSAGE_TYPE(message.get())) {
  case GST_MESSAGE_STATE_CHANGED: {
    // Only the pipeline's own changes: its children report theirs on the same bus.
    const gchar* source = GST_MESSAGE_SRC_NAME(message.get());
    if (source == nullptr || pipeline_name != source) {
      break;
    }
    gst_message_parse_state_changed(message.get(), &event.old_state, &event.new_state, nullptr);
    event.kind = BusEvent::Kind::pipeline_state;
    break;
  }
  case GST_MESSAGE_WARNING:
    event.kind = BusEvent::Kind::warning;
    event.text = bus_problem_text(message.get());
    break;
  case GST_MESSAGE_ERROR:
    event.kind = BusEvent::Kind::error;
    event.text = bus_problem_text(message.get());
    break;
  default:
    break;
  }
  return event;
}

boost::asio::awaitable<std::string>
observe_on(boost::asio::thread_pool& pool, MediaServerApi api, std::string rtsp_url) {
  std::function<std::string()> work = [api = std::move(api), rtsp_url = std::move(rtsp_url)] {
    return observe_rtsp_stream(api, rtsp_url);
  };
  auto observing = base::run_blocking(pool, std::move(work));
  auto line = co_await std::move(observing);
  co_return line;
}

std::string flag(bool value) {
  return value ? "true" : "false";
}

}  // namespace

boost::asio::awaitable<std::expected<void, std::string>>
confirm_rtsp_publish(PublishConfirmationDeps deps,
                     std::string plan_name,
                     GstElement* pipeline,
                     std::string rtsp_url) {
  base::GstBusPtr bus(gst_element_get_bus(pipeline));
  if (bus == nullptr) {
    co_return std::unexpected(std::string("Windows GStreamer RTSP pipeline bus 不可用"));
  }
  base::GCharPtr raw_name(gst_object_get_name(GST_OBJECT(pipeline)));
  const std::string pipeline_name = raw_name != nullptr ? raw_name.get() : "";
  const auto started = std::chrono::steady_clock::now();
  const auto elapsed_ms = [started] {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - started)
                              .count());
  };
  const MediaServerApi api = deps.readiness.api();
  ReadinessDeps readiness = deps.readiness;
  readiness.api = [api] {
    return api;
  };
  boost::asio::thread_pool& pool = *deps.readiness.blocking;

  bool reached_playing = false;
  std::optional<std::string> last_probe_error;
  std::optional<std::string> last_warning;
  std::optional<std::string> last_target_summary;
  GstBus* raw_bus = bus.get();

  for (int poll = 1; poll <= kPublishConfirmPolls; ++poll) {
    auto checking = wait_for_rtsp_stream_ready(readiness, rtsp_url, kReadinessCheck.count());
    auto ready = co_await std::move(checking);
    if (ready && *ready) {
      auto observing = observe_on(pool, api, rtsp_url);
      const std::string target = co_await std::move(observing);
      deps.log(std::string(kPrefix) + "publish ready [" + plan_name +
               "] poll=" + std::to_string(poll) + " elapsed=" + elapsed_ms() +
               "ms reached_playing=" + flag(reached_playing) + " target=" + target);
      co_return std::expected<void, std::string>{};
    }
    if (!ready) {
      last_probe_error = std::move(ready.error());
    }
    if (poll == 1 || poll % 10 == 0) {
      auto observing = observe_on(pool, api, rtsp_url);
      last_target_summary = co_await std::move(observing);
      deps.log(std::string(kPrefix) + "warmup probe [" + plan_name +
               "] poll=" + std::to_string(poll) + " elapsed=" + elapsed_ms() +
               "ms reached_playing=" + flag(reached_playing) + " last_probe_error=" +
               last_probe_error.value_or("none") + " target=" + *last_target_summary);
    }
    std::function<BusEvent()> read = [raw_bus, &pipeline_name] {
      return read_bus_once(raw_bus, pipeline_name);
    };
    auto reading = base::run_blocking(pool, std::move(read));
    const BusEvent event = co_await std::move(reading);
    switch (event.kind) {
    case BusEvent::Kind::pipeline_state:
      deps.log(std::string(kPrefix) + "warmup state [" + plan_name +
               "]: " + std::string(base::gst_state_name(event.old_state)) + " -> " +
               std::string(base::gst_state_name(event.new_state)));
      if (event.new_state == GST_STATE_PLAYING) {
        reached_playing = true;
      }
      break;
    case BusEvent::Kind::warning:
      last_warning = event.text;
      deps.log(std::string(kPrefix) + "warmup warning [" + plan_name + "]: " + event.text);
      break;
    case BusEvent::Kind::error:
      co_return std::unexpected(event.text);
    case BusEvent::Kind::nothing:
      break;
    }
  }

  std::string reason = "timed out waiting for rtsp stream to publish: " + rtsp_url;
  if (reached_playing) {
    reason += " (pipeline reached Playing but ZLMediaKit never observed the stream)";
  }
  if (last_probe_error) {
    reason += "; last publish probe error: " + *last_probe_error;
  }
  if (last_warning) {
    reason += "; last warning: " + *last_warning;
  }
  if (last_target_summary) {
    reason += "; target summary: " + *last_target_summary;
  }
  co_return std::unexpected(std::move(reason));
}

}  // namespace velmora::rtsp
