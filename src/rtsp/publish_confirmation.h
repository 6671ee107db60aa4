// Whether one attempt of the in-process RTSP sender really publishes: after its pipeline went
// to PLAYING, ask the media server until the stream appears, reading the bus in between.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "rtsp/readiness.h"

typedef struct _GstElement GstElement;  // NOLINT(readability-identifier-naming): GStreamer's

namespace velmora::rtsp {

inline constexpr int kPublishConfirmPolls = 40;

struct PublishConfirmationDeps {
  ReadinessDeps readiness;
  // Each progress line, as the sender forwards its own ("ffmpeg-log" and the log).
  std::function<void(const std::string& line)> log;
};

// Runs on the session's task; bus reads and API questions go to the blocking pool. `pipeline`
// is borrowed and stays in its state. Fails with the bus error's text at once, or with the
// time-out text after the last poll.
boost::asio::awaitable<std::expected<void, std::string>>
confirm_rtsp_publish(PublishConfirmationDeps deps,
                     std::string plan_name,
                     GstElement* pipeline,
                     std::string rtsp_url);

}  // namespace velmora::rtsp
