// Video transcoding with ffmpeg: start_transcode_task prepares a task (input check, duration
// probe, argument list, its entry in TranscodeState) and hands it to a background task that
// reports through "transcode_progress" until ffmpeg ends or the task is cancelled.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/managed_states.h"
#include "records/json/value.h"
#include "records/records/command_requests.h"

namespace boost::asio {
class thread_pool;
}  // namespace boost::asio

namespace velmora::transcode {

struct TranscodeDeps {
  app::TranscodeState* state = nullptr;
  boost::asio::thread_pool* blocking = nullptr;
  std::function<void(const std::string& name, const json::Value& payload)> emit;
  // The graphics adapters, one name a line; empty when there is none.
  std::function<std::string()> adapter_names;
  // The ffmpeg to run: a path, or a name looked up in PATH.
  std::function<std::expected<std::string, std::string>()> ffmpeg;
  // The pause after a kill or a failure before the partial output is removed.
  std::chrono::milliseconds cleanup_pause{500};
  std::chrono::milliseconds encoder_check_limit{15000};
  std::chrono::milliseconds probe_limit{60000};
};

using TranscodeDepsPtr = std::shared_ptr<const TranscodeDeps>;

// A task of the shared runtime; answers once the background task is handed the job. Fails with
// "输入文件不存在" when the input cannot be found; later failures arrive as "error" events.
boost::asio::awaitable<std::expected<void, std::string>>
start_transcode_task(TranscodeDepsPtr deps, std::string id, records::TranscodeOptions options);

// The encoder the adapter list picks, or libx264 when this ffmpeg cannot open that one (each
// encoder is tried once per process, by encoding one frame). Blocks: run on the blocking pool.
std::string detect_video_encoder(const TranscodeDeps& deps, const std::string& ffmpeg);

// The ffmpeg in the application's child-program folder (beside the executable) when it holds
// one, else "ffmpeg" from PATH.
std::expected<std::string, std::string> find_ffmpeg();

}  // namespace velmora::transcode
