// A running task is two coroutines on one strand: the main loop, which owns the outcome, and a
// reader that cuts ffmpeg's standard error into pieces at LF and CR and queues them with the
// termination. Cancels come from other threads: a flag plus a wake-up on a channel of one, so a
// cancel is seen between two pieces however many are queued. A task started under the id of
// one still running waits for that one's clean-up before its ffmpeg starts, so the older clean-up
// never removes the newer output.
#include "local_servers/transcode/transcode_task.h"

#include <atomic>
#include <csignal>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <unistd.h>

#include "base/await.h"
#include "base/process.h"
#include "base/utf8.h"
#include "local_servers/transcode/transcode_args.h"
#include "logging/logging.h"

namespace velmora::transcode {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);
constexpr auto kExitPoll = std::chrono::milliseconds(20);
constexpr std::string_view kProgressEvent = "transcode_progress";

logging::LoggerPtr& logger() {
  static logging::LoggerPtr log = logging::get("velmoracast_desktop::transcode");
  return log;
}

using WakeChannel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// What a task shares with its cancel sender and with a task started later under its id.
class TaskSignals {
public:
  void cancel() {
    cancelled_.store(true);
    poke();
  }

  bool cancelled() const { return cancelled_.load(); }

  void attach(std::shared_ptr<WakeChannel> wake) {
    std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
  }

  void poke() {
    std::lock_guard lock(mutex_);
    if (wake_) {
      wake_->try_send(boost::system::error_code{});
    }
  }

  // `fn` runs once the task has cleaned up: at once when it has, else on the finishing thread.
  void when_finished(std::function<void()> fn) {
    {
      std::lock_guard lock(mutex_);
      if (!finished_) {
        on_finish_.push_back(std::move(fn));
        return;
      }
    }
    fn();
  }

  void finish() {
    std::vector<std::function<void()>> waiting;
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
      wake_.reset();
      waiting.swap(on_finish_);
    }
    for (auto& fn : waiting) {
      fn();
    }
  }

private:
  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;
  std::shared_ptr<WakeChannel> wake_;
  bool finished_ = false;
  std::vector<std::function<void()>> on_finish_;
};

using SignalsPtr = std::shared_ptr<TaskSignals>;

// Fires the cancel when called and when its last copy goes, so a replaced or dropped entry
// cancels its task as a taken-out sender does.
struct CancelToken {
  std::weak_ptr<TaskSignals> signals;

  void fire() const {
    if (auto live = signals.lock()) {
      live->cancel();
    }
  }

  ~CancelToken() { fire(); }
};

// The latest task under each id, for the next start under that id to wait on.
std::mutex g_latest_mutex;
std::map<std::string, std::weak_ptr<TaskSignals>> g_latest;

std::mutex g_encoders_mutex;
std::map<std::pair<std::string, std::string>, bool> g_encoders;  // (ffmpeg, encoder) -> opens

struct Terminated {
  std::optional<int> code;
};

struct StreamEnded {};

using ProcessEvent = std::variant<std::string, Terminated, StreamEnded>;

// The started ffmpeg with what the reader has queued; touched only on the task's strand.
struct Child {
  Child(base::Process started, const asio::any_io_executor& executor)
      : process(std::move(started)), err(executor), poll(executor) {}

  base::Process process;
  asio::posix::stream_descriptor err;
  asio::steady_timer poll;
  std::deque<ProcessEvent> pending;
  bool stopping = false;
};

struct Run {
  TranscodeDepsPtr deps;
  std::vector<std::string> args;
  std::string id;
  std::string input_path;
  std::string output_path;
  double duration = 0;
  SignalsPtr signals;
  std::weak_ptr<TaskSignals> predecessor;
};

void emit_progress(const TranscodeDeps& deps,
                   const std::string& id,
                   std::uint8_t progress,
                   std::string_view status) {
  if (deps.emit) {
    deps.emit(std::string(kProgressEvent),
              json::Value{{"id", id}, {"progress", progress}, {"status", std::string(status)}});
  }
}

// The end of a failed task, with why it failed for the task list to show: after the three keys
// in their order, so written out as it stands.
void emit_failure(const TranscodeDeps& deps, const std::string& id, const std::string& reason) {
  if (deps.emit) {
    std::string text = json::write_compact(
        json::Value{{"id", id}, {"progress", std::uint8_t{0}}, {"status", "error"}});
    text.pop_back();
    text += ",\"error\":";
    json::append_quoted(text, reason);
    text += '}';
    deps.emit(std::string(kProgressEvent), json::raw_json(std::move(text)));
  }
}

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string_view::npos) {
    return {};
  }
  const auto last = text.find_last_not_of(" \t\r\n\v\f");
  return std::string(text.substr(first, last - first + 1));
}

void queue(Child& child, WakeChannel& wake, ProcessEvent event) {
  child.pending.push_back(std::move(event));
  wake.try_send(boost::system::error_code{});
}

// Standard error in pieces that each end at LF or CR (the last one as it stands), then the
// termination once the child has gone.
asio::awaitable<void> read_child(std::shared_ptr<Child> child, std::shared_ptr<WakeChannel> wake) {
  std::string buffer;
  char chunk[16384];
  for (;;) {
    auto [error, n] = co_await child->err.async_read_some(asio::buffer(chunk), kUseTuple);
    if (child->stopping) {
      co_return;
    }
    if (error) {
      break;  // end of file, or a pipe that cannot be read: both end the pieces
    }
    buffer.append(chunk, n);
    std::size_t start = 0;
    for (;;) {
      const auto end = buffer.find_first_of("\r\n", start);
      if (end == std::string::npos) {
        break;
      }
      queue(*child, *wake, buffer.substr(start, end + 1 - start));
      start = end + 1;
    }
    buffer.erase(0, start);
  }
  if (!buffer.empty()) {
    queue(*child, *wake, std::move(buffer));
  }
  boost::system::error_code ignored;
  child->err.close(ignored);
  while (!child->stopping) {
    auto status = child->process.try_wait();
    if (!status) {
      queue(*child, *wake, StreamEnded{});
      co_return;
    }
    if (*status) {
      queue(*child, *wake, Terminated{(*status)->code});
      co_return;
    }
    child->poll.expires_after(kExitPoll);
    co_await child->poll.async_wait(kUseTuple);
  }
}

asio::awaitable<void> pause_for(std::chrono::milliseconds pause) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(pause);
  co_await timer.async_wait(kUseTuple);
}

bool output_exists(const std::string& path) {
  std::error_code error;
  return fs::exists(path, error);
}

void stop_child(Child& child) {
  child.stopping = true;
  boost::system::error_code ignored;
  child.err.close(ignored);
  child.poll.cancel();
}

// The task's own wait until the task before it under this id has cleaned up; false when this one
// was cancelled meanwhile.
asio::awaitable<bool> wait_for_predecessor(Run& run, WakeChannel& wake) {
  // Cancelled while its duration was probed.
  if (run.signals->cancelled()) {
    co_return false;
  }
  auto before = run.predecessor.lock();
  if (!before) {
    co_return true;
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::weak_ptr<TaskSignals> self = run.signals;
  before->when_finished([done, self] {
    done->store(true);
    if (auto live = self.lock()) {
      live->poke();
    }
  });
  before.reset();
  while (!done->load()) {
    if (run.signals->cancelled()) {
      co_return false;
    }
    co_await wake.async_receive(kUseTuple);
  }
  co_return true;
}

asio::awaitable<void> run_transcode_task(std::shared_ptr<Run> run) {
  const TranscodeDeps& deps = *run->deps;
  auto executor = co_await asio::this_coro::executor;
  auto wake = std::make_shared<WakeChannel>(executor, 1);
  run->signals->attach(wake);

  struct Finish {
    SignalsPtr signals;

    ~Finish() { signals->finish(); }
  } finish{run->signals};

  if (!co_await wait_for_predecessor(*run, *wake)) {
    // Replaced or cancelled before its ffmpeg ever ran: nothing of its own to clean up.
    logger()->info("Cancelling transcode task {}", run->id);
    emit_progress(deps, run->id, 0, "cancelled");
    co_return;
  }

  auto program = deps.ffmpeg ? deps.ffmpeg() : find_ffmpeg();
  if (!program) {
    logger()->error("Failed to get ffmpeg sidecar: {}", program.error());
    emit_failure(deps, run->id,
                 failure_reason("Failed to get ffmpeg sidecar: " + program.error(), {}));
    co_return;
  }
  base::ProcessSpec launch;
  launch.argv.push_back(*program);
  launch.argv.insert(launch.argv.end(), run->args.begin(), run->args.end());
  launch.stdout_mode = base::Stdio::null;
  launch.stderr_mode = base::Stdio::capture;
  auto started = base::Process::spawn(launch);
  if (!started) {
    logger()->error("Failed to spawn ffmpeg: {}", started.error());
    emit_failure(deps, run->id, failure_reason("Failed to spawn ffmpeg: " + started.error(), {}));
    co_return;
  }
  const int err_fd = started->release_stderr();
  auto child = std::make_shared<Child>(std::move(*started), executor);
  child->err.assign(err_fd);
  asio::co_spawn(executor, read_child(child, wake), asio::detached);

  // ffmpeg's last log line before it gives up says why; its closing "Conversion failed!" does
  // not.
  std::string reason;
  for (;;) {
    if (run->signals->cancelled()) {
      logger()->info("Cancelling transcode task {}", run->id);
      child->process.signal(SIGKILL);
      stop_child(*child);
      co_await pause_for(deps.cleanup_pause);
      (void)child->process.try_wait();
      std::error_code error;
      if (output_exists(run->output_path) && fs::remove(run->output_path, error)) {
        logger()->info("Deleted incomplete transcode file: {}", run->output_path);
      }
      emit_progress(deps, run->id, 0, "cancelled");
      co_return;
    }
    if (child->pending.empty()) {
      co_await wake->async_receive(kUseTuple);
      continue;
    }
    ProcessEvent event = std::move(child->pending.front());
    child->pending.pop_front();
    if (auto* piece = std::get_if<std::string>(&event)) {
      const std::string text = base::utf8_lossy(*piece);
      if (!is_progress_piece(text)) {
        if (std::string line = trimmed(text); !line.empty()) {
          logger()->debug("[FFmpeg] {}", line);
          if (reason.empty() || line != "Conversion failed!") {
            reason = failure_reason(line, run->input_path);
          }
        }
      }
      if (run->duration > 0) {
        if (auto position = parse_progress_position(text)) {
          emit_progress(deps, run->id, progress_percent(*position, run->duration), "processing");
        }
      }
      continue;
    }
    if (auto* end = std::get_if<Terminated>(&event)) {
      if (end->code == 0) {
        emit_progress(deps, run->id, 100, "completed");
        co_return;
      }
      co_await pause_for(deps.cleanup_pause);
      std::error_code error;
      if (output_exists(run->output_path)) {
        fs::remove(run->output_path, error);
      }
      emit_failure(deps, run->id, reason);
      co_return;
    }
    co_return;  // the stream ended without a termination
  }
}

struct Prepared {
  bool input_found = false;
  std::string output_path;
  double duration = 0;
  std::vector<std::string> args;
};

double
probe_duration(const TranscodeDeps& deps, const std::string& ffmpeg, const std::string& input) {
  base::ProcessSpec launch;
  launch.argv = {ffmpeg, "-i", input};
  launch.stdout_mode = base::Stdio::null;
  launch.stderr_mode = base::Stdio::capture;
  auto finished = base::run(launch, deps.probe_limit);
  if (!finished) {
    return 0;
  }
  return parse_probe_duration(base::utf8_lossy(finished->err));
}

Prepared prepare(const TranscodeDeps& deps, const records::TranscodeOptions& options) {
  Prepared out;
  std::error_code error;
  const fs::file_status input = fs::status(options.input_path, error);
  if (error || !fs::exists(input)) {
    return out;
  }
  out.input_found = true;
  out.output_path = transcode_output_path(options);
  auto program = deps.ffmpeg ? deps.ffmpeg() : find_ffmpeg();
  if (program) {
    out.duration = probe_duration(deps, *program, options.input_path);
  }
  std::string encoder(kSoftwareEncoder);
  if (is_full_format(options.format)) {
    encoder = detect_video_encoder(deps, program.value_or(""));
    logger()->info("Using video encoder: {}", encoder);
  }
  out.args = build_transcode_args(options, out.output_path, encoder);
  return out;
}

bool encoder_opens(const TranscodeDeps& deps,
                   const std::string& ffmpeg,
                   const std::string& encoder) {
  const auto key = std::make_pair(ffmpeg, encoder);
  {
    std::lock_guard lock(g_encoders_mutex);
    if (auto it = g_encoders.find(key); it != g_encoders.end()) {
      return it->second;
    }
  }
  bool opens = false;
  if (!ffmpeg.empty()) {
    base::ProcessSpec launch;
    launch.argv = {ffmpeg,      "-hide_banner",
                   "-loglevel", "error",
                   "-f",        "lavfi",
                   "-i",        "color=c=black:s=256x256:r=1",
                   "-frames:v", "1",
                   "-c:v",      encoder,
                   "-f",        "null",
                   "-"};
    launch.stdout_mode = base::Stdio::null;
    launch.stderr_mode = base::Stdio::null;
    auto finished = base::run(launch, deps.encoder_check_limit);
    opens = finished && !finished->timed_out && finished->status.code == 0;
  }
  std::lock_guard lock(g_encoders_mutex);
  g_encoders.emplace(key, opens);
  return opens;
}

}  // namespace

std::expected<std::string, std::string> find_ffmpeg() {
  if (auto exe = base::current_exe()) {
    const fs::path beside = exe->parent_path() / "ffmpeg";
    std::error_code error;
    if (fs::is_regular_file(beside, error) && ::access(beside.c_str(), X_OK) == 0) {
      return beside.string();
    }
  }
  return std::string("ffmpeg");
}

std::string detect_video_encoder(const TranscodeDeps& deps, const std::string& ffmpeg) {
  const std::string adapters = deps.adapter_names ? deps.adapter_names() : std::string();
  std::string encoder = encoder_for_adapters(adapters);
  if (encoder != kSoftwareEncoder && !encoder_opens(deps, ffmpeg, encoder)) {
    logger()->warn("Video encoder {} cannot be opened by this ffmpeg, using {}", encoder,
                   kSoftwareEncoder);
    encoder = kSoftwareEncoder;
  }
  return encoder;
}

asio::awaitable<std::expected<void, std::string>>
start_transcode_task(TranscodeDepsPtr deps, std::string id, records::TranscodeOptions options) {
  logger()->info("Starting transcode task: {} with {}", id, describe_options(options));
  std::function<bool()> check = [path = options.input_path] {
    std::error_code error;
    return fs::exists(path, error);
  };
  if (!co_await base::run_blocking(*deps->blocking, std::move(check))) {
    co_return std::unexpected(std::string("输入文件不存在"));
  }

  // Registered before the duration probe, which takes a while (longer on a busy machine): a
  // cancel that comes meanwhile then stops the task before its ffmpeg starts, instead of finding
  // no entry while the task goes on to run to its end.
  auto run = std::make_shared<Run>();
  run->deps = deps;
  run->id = id;
  run->input_path = options.input_path;
  run->signals = std::make_shared<TaskSignals>();
  auto token = std::make_shared<CancelToken>();
  token->signals = run->signals;
  app::TranscodeCancelSender sender = [token] {
    token->fire();
  };
  token.reset();
  {
    auto tasks = deps->state->tasks.lock();
    if (!tasks) {
      co_return std::unexpected(std::move(tasks.error()));
    }
    std::lock_guard lock(g_latest_mutex);
    auto& latest = g_latest[id];
    run->predecessor = latest;
    latest = run->signals;
    (**tasks)[id] = app::TranscodeTaskEntry{id, std::move(sender)};
  }

  std::function<Prepared()> work = [deps, options] {
    return prepare(*deps, options);
  };
  auto preparing = base::run_blocking(*deps->blocking, std::move(work));
  Prepared prepared = co_await std::move(preparing);
  if (!prepared.input_found) {
    // Gone since the check: this run never starts, and its signals go with it.
    co_return std::unexpected(std::string("输入文件不存在"));
  }
  run->args = std::move(prepared.args);
  run->output_path = std::move(prepared.output_path);
  run->duration = prepared.duration;
  auto executor = co_await asio::this_coro::executor;
  asio::co_spawn(asio::make_strand(executor), run_transcode_task(std::move(run)), asio::detached);
  co_return std::expected<void, std::string>{};
}

}  // namespace velmora::transcode
