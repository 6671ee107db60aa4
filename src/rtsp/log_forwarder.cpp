// Child program output to the log, the web user interface and the debug report hook.
#include "rtsp/log_forwarder.h"

#include <array>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/await.h"
#include "base/utf8.h"
#include "logging/logging.h"
#include "rtsp/debug_hook.h"
#include "rtsp/sender_events.h"

namespace velmora::rtsp {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr std::chrono::milliseconds kExitPoll{50};

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& parts) {
  for (auto part : parts) {
    if (contains(text, part)) {
      return true;
    }
  }
  return false;
}

// The media server's dumps of our own API requests and its session-end chatter.
bool is_media_server_noise(std::string_view line) {
  static constexpr std::array<std::string_view, 4> kMarkers = {
      "# header:", "# request:", "# response:", "# content:"};
  static constexpr std::array<std::string_view, 8> kPrefixes = {
      "GET /index/api/", "POST /index/api/", "Accept-Encoding :", "Connection :", "Content-Type :",
      "Cookie :",        "Host :",           "User-Agent :"};
  static constexpr std::array<std::string_view, 4> kContained = {
      "WebApi.cpp:285 http api debug", "mediakit::RtspSession on err: 1(end of file)",
      "RTSP播放器(//)断开:end of file", "~mediakit::RtspSession"};
  for (auto marker : kMarkers) {
    if (line == marker) {
      return true;
    }
  }
  for (auto prefix : kPrefixes) {
    if (line.starts_with(prefix)) {
      return true;
    }
  }
  return contains_any(line, kContained);
}

// ffmpeg's pixel-format chatter, unless the line also tells of a failure or of progress.
bool is_ffmpeg_noise(std::string_view line) {
  static constexpr std::array<std::string_view, 9> kPatterns = {
      "NSKVONotifying_AVCaptureScreenInput",
      "Selected pixel format",
      "Supported pixel formats",
      "Overriding selected pixel format",
      "uyvy422",
      "yuyv422",
      "nv12",
      "0rgb",
      "bgr0"};
  static constexpr std::array<std::string_view, 5> kKept = {"rror", "frame=", "Output #", "Failed",
                                                            "Invalid"};
  return contains_any(line, kPatterns) && !contains_any(line, kKept);
}

DebugReport ffmpeg_report(std::string_view label,
                          std::string_view line,
                          bool progress,
                          std::string_view stream) {
  json::Value data = json::Value::object();
  data["prefix"] = std::string(label);
  data["line"] = std::string(line);
  return DebugReport{"pre-fix", progress ? "B" : "A",
                     "legacy_rtsp:spawn_log_forwarder:" + std::string(stream),
                     "[DEBUG] RTSP FFmpeg " + std::string(stream) + " snapshot", std::move(data)};
}

std::string exit_code_text(const std::optional<int>& code) {
  return code ? "Some(" + std::to_string(*code) + ")" : "None";
}

struct Forwarder {
  RtspHost host;
  std::string event_name;
  std::string label;
};

asio::awaitable<void> deliver(const Forwarder& fwd, ForwardedLine& line) {
  auto logger = logging::get(kLegacyRtspLogTarget);
  if (logger->should_log(spdlog::level::info)) {
    logger->info("{}", line.text);
  }
  if (fwd.host.emit) {
    try {
      fwd.host.emit(fwd.event_name, json::Value(line.text));
    } catch (...) {  // a failed emission is ignored
    }
  }
  if (line.report) {
    auto report = std::make_shared<DebugReport>(std::move(*line.report));
    std::function<bool()> send = [report] {
      send_debug_report(report->run_id, report->hypothesis_id, report->location, report->message,
                        report->data);
      return true;
    };
    // Named: GCC 12 destroys temporaries of a co_await expression twice.
    auto task = base::run_blocking<bool>(*fwd.host.blocking, std::move(send));
    co_await std::move(task);
  }
}

// Callers keep `event` alive until this completes (GCC 12: no temporaries under co_await).
asio::awaitable<void> handle(const Forwarder& fwd, const ChildEvent& event) {
  auto line = forward_child_event(fwd.label, event);
  if (line) {
    co_await deliver(fwd, *line);
  }
}

// Reads one stream line by line until it closes; a last line without a break counts too.
asio::awaitable<void> read_lines(const Forwarder& fwd, int fd, ChildEventKind kind) {
  if (fd < 0) {
    co_return;
  }
  asio::posix::stream_descriptor stream(co_await asio::this_coro::executor, fd);
  std::string buffer;
  for (;;) {
    boost::system::error_code ec;
    const std::size_t n = co_await asio::async_read_until(
        stream, asio::dynamic_buffer(buffer), '\n', asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      if (!buffer.empty()) {
        const ChildEvent last{kind, std::exchange(buffer, {}), std::nullopt};
        co_await handle(fwd, last);
      }
      if (ec != asio::error::eof) {
        const ChildEvent failure{ChildEventKind::error, ec.message(), std::nullopt};
        co_await handle(fwd, failure);
      }
      co_return;
    }
    const ChildEvent event{kind, buffer.substr(0, n - 1), std::nullopt};
    buffer.erase(0, n);
    co_await handle(fwd, event);
  }
}

asio::awaitable<void> run_forwarder(std::shared_ptr<Forwarder> fwd, ChildOutput output) {
  const int out_fd = output.release_stdout();
  const int err_fd = output.release_stderr();
  auto both = read_lines(*fwd, out_fd, ChildEventKind::stdout_line) &&
              read_lines(*fwd, err_fd, ChildEventKind::stderr_line);
  co_await std::move(both);
  // Both streams closed: the program has ended, or is ending, or was stopped.
  asio::steady_timer timer(co_await asio::this_coro::executor);
  std::optional<base::ExitStatus> status;
  while (!(status = output.poll_exit())) {
    timer.expires_after(kExitPoll);
    co_await timer.async_wait(asio::use_awaitable);
  }
  const ChildEvent ended{ChildEventKind::terminated, {}, status->code};
  co_await handle(*fwd, ended);
}

}  // namespace

std::string mask_secret_values(std::string_view text) {
  constexpr std::string_view kKey = "secret=";
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    const auto at = text.find(kKey, pos);
    if (at == std::string_view::npos) {
      out += text.substr(pos);
      return out;
    }
    out += text.substr(pos, at + kKey.size() - pos);
    auto end = at + kKey.size();
    while (end < text.size() && text[end] != '&' && text[end] != ' ' && text[end] != '\t' &&
           text[end] != '"' && text[end] != '\'') {
      ++end;
    }
    if (end > at + kKey.size()) {
      out += "***";
    }
    pos = end;
  }
}

std::optional<ForwardedLine> forward_child_event(std::string_view label, const ChildEvent& event) {
  const bool media_server = label == kMediaServerLabel;
  const bool ffmpeg = label == kFfmpegLabel;
  switch (event.kind) {
  case ChildEventKind::stdout_line:
  case ChildEventKind::stderr_line: {
    const std::string decoded = base::utf8_lossy(event.text);
    const std::string line = mask_secret_values(base::trim_unicode_space(decoded));
    if (line.empty()) {
      return std::nullopt;
    }
    const bool on_stdout = event.kind == ChildEventKind::stdout_line;
    if (on_stdout ? media_server && is_media_server_noise(line) : ffmpeg && is_ffmpeg_noise(line)) {
      return std::nullopt;
    }
    ForwardedLine out;
    out.text = "[" + std::string(label) + (on_stdout ? " STDOUT] " : "] ") + line;
    if (ffmpeg) {
      static constexpr std::array<std::string_view, 3> kStreams = {"Input #", "Output #",
                                                                   "Stream #"};
      const bool progress = contains(line, "frame=") || (!on_stdout && contains(line, "speed="));
      if (progress || contains_any(line, kStreams)) {
        out.report = ffmpeg_report(label, line, progress, on_stdout ? "stdout" : "stderr");
      }
    }
    return out;
  }
  case ChildEventKind::error:
    return ForwardedLine{"[" + std::string(label) + " ERROR] " + mask_secret_values(event.text),
                         std::nullopt};
  case ChildEventKind::terminated:
    return ForwardedLine{"[" + std::string(label) + " EXIT] Process terminated with code " +
                             exit_code_text(event.code),
                         std::nullopt};
  }
  return std::nullopt;
}

void spawn_log_forwarder(const RtspHost& host,
                         ChildOutput output,
                         std::string event_name,
                         std::string label) {
  auto fwd = std::make_shared<Forwarder>(Forwarder{host, std::move(event_name), std::move(label)});
  // On a strand: the two stream readers share the forwarder.
  asio::co_spawn(
      asio::make_strand(*host.io), run_forwarder(fwd, std::move(output)),
      [](std::exception_ptr error) {
        if (error) {
          try {
            std::rethrow_exception(error);
          } catch (const std::exception& e) {
            logging::get(kLegacyRtspLogTarget)->warn("log forwarder ended: {}", e.what());
          } catch (...) {
            logging::get(kLegacyRtspLogTarget)->warn("log forwarder ended");
          }
        }
      });
}

}  // namespace velmora::rtsp
