// Log destinations with the fixed line layout and the size rotation of the log file.
#include "app/log_sinks.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <system_error>

#include <spdlog/sinks/base_sink.h>
#include <unistd.h>

#include "ipc/ipc.h"
#include "logging/logging.h"
#include "records/app_paths.h"

namespace velmora::app {

namespace {

std::tm local_tm(std::chrono::system_clock::time_point when) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

std::string dated_stamp(std::chrono::system_clock::time_point when) {
  std::tm tm = local_tm(when);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d_%H-%M-%S", &tm);
  return buf;
}

// Log lines hold session data: the files are this user's alone.
std::FILE* open_log(const std::filesystem::path& path, paths::PrivateOpen how) {
  int fd = paths::open_private_file(path, how);
  if (fd < 0) {
    return nullptr;
  }
  std::FILE* file = ::fdopen(fd, how == paths::PrivateOpen::append ? "ab" : "wb");
  if (file == nullptr) {
    int err = errno;
    ::close(fd);
    errno = err;
  }
  return file;
}

class FileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
  explicit FileSink(std::unique_ptr<RotatingLogFile> file) : file_(std::move(file)) {}

protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    file_->write(format_log_line(msg.time, msg.level,
                                 {msg.logger_name.data(), msg.logger_name.size()},
                                 {msg.payload.data(), msg.payload.size()}));
  }

  void flush_() override { file_->flush(); }

private:
  std::unique_ptr<RotatingLogFile> file_;
};

class StdoutSink final : public spdlog::sinks::base_sink<std::mutex> {
protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    auto line =
        format_log_line(msg.time, msg.level, {msg.logger_name.data(), msg.logger_name.size()},
                        {msg.payload.data(), msg.payload.size()});
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }

  void flush_() override { std::fflush(stdout); }
};

// Pushes each record to the web views; a sink that itself logs must not loop back here.
class EventSink final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    thread_local bool inside = false;
    if (inside) {
      return;
    }
    inside = true;
    auto line =
        format_log_line(msg.time, msg.level, {msg.logger_name.data(), msg.logger_name.size()},
                        {msg.payload.data(), msg.payload.size()});
    line.pop_back();
    json::Value payload = {{"message", std::move(line)}, {"level", level_number(msg.level)}};
    try {
      ipc::emit_value("log://log", payload);
    } catch (...) {
      // A failing event sink must never take logging down with it.
    }
    inside = false;
  }

  void flush_() override {}
};

}  // namespace

std::string_view level_text(spdlog::level::level_enum level) {
  switch (level) {
  case spdlog::level::trace:
    return "TRACE";
  case spdlog::level::debug:
    return "DEBUG";
  case spdlog::level::info:
    return "INFO";
  case spdlog::level::warn:
    return "WARN";
  default:
    return "ERROR";
  }
}

int level_number(spdlog::level::level_enum level) {
  switch (level) {
  case spdlog::level::trace:
    return 1;
  case spdlog::level::debug:
    return 2;
  case spdlog::level::info:
    return 3;
  case spdlog::level::warn:
    return 4;
  default:
    return 5;
  }
}

std::string format_log_line(std::chrono::system_clock::time_point when,
                            spdlog::level::level_enum level,
                            std::string_view source,
                            std::string_view message) {
  std::tm tm = local_tm(when);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "[%Y-%m-%d][%H:%M:%S][", &tm);
  std::string line;
  line.reserve(40 + source.size() + message.size());
  line += stamp;
  line += level_text(level);
  line += "][";
  line += source;
  line += "] ";
  line += message;
  line += '\n';
  return line;
}

RotatingLogFile::RotatingLogFile(std::filesystem::path folder, std::string stem, WallClock now)
    : folder_(std::move(folder)), stem_(std::move(stem)), now_(std::move(now)) {
  if (!now_) {
    now_ = [] {
      return std::chrono::system_clock::now();
    };
  }
}

RotatingLogFile::~RotatingLogFile() {
  if (file_) {
    std::fclose(file_);
  }
}

std::expected<std::unique_ptr<RotatingLogFile>, std::string>
RotatingLogFile::open(std::filesystem::path folder, std::string stem, WallClock now) {
  if (auto ec = paths::make_private_dir(folder)) {
    return std::unexpected("cannot create log folder " + folder.string() + ": " + ec.message());
  }
  std::unique_ptr<RotatingLogFile> log(
      new RotatingLogFile(std::move(folder), std::move(stem), std::move(now)));
  if (auto opened = log->open_current(); !opened) {
    return std::unexpected(opened.error());
  }
  if (log->size_ >= kMaxLogFileBytes) {
    log->rotate();
  }
  log->prune(kKeptDatedLogFiles);
  return log;
}

std::expected<void, std::string> RotatingLogFile::open_current() {
  auto path = current_path();
  file_ = open_log(path, paths::PrivateOpen::append);
  if (!file_) {
    return std::unexpected("cannot open log file " + path.string() + ": " + std::strerror(errno));
  }
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  size_ = ec ? 0 : size;
  return {};
}

void RotatingLogFile::write(std::string_view line) {
  if (size_ > 0 && size_ + line.size() > kMaxLogFileBytes) {
    rotate();
  }
  if (!file_) {
    return;
  }
  size_ += std::fwrite(line.data(), 1, line.size(), file_);
  std::fflush(file_);
}

void RotatingLogFile::flush() {
  if (file_) {
    std::fflush(file_);
  }
}

void RotatingLogFile::prune(std::size_t keep) {
  std::vector<std::pair<std::string, std::filesystem::path>> dated;
  const std::string prefix = stem_ + "_";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder_, ec)) {
    auto name = entry.path().filename().string();
    if (name.size() > prefix.size() + 4 && name.starts_with(prefix) && name.ends_with(".log")) {
      dated.emplace_back(name.substr(prefix.size(), name.size() - prefix.size() - 4), entry.path());
    }
  }
  std::sort(dated.begin(), dated.end());
  for (std::size_t i = 0; i + keep < dated.size(); ++i) {
    std::filesystem::remove(dated[i].second, ec);
  }
}

void RotatingLogFile::rotate() {
  if (file_) {
    std::fclose(file_);
    file_ = nullptr;
  }
  prune(kKeptDatedLogFiles - 1);
  auto target = folder_ / (stem_ + "_" + dated_stamp(now_()) + ".log");
  std::error_code ec;
  if (std::filesystem::exists(target, ec)) {
    auto bak = target;
    bak += ".bak";
    std::filesystem::rename(target, bak, ec);
  }
  std::filesystem::rename(current_path(), target, ec);
  if (ec) {
    // Keep logging into the old file rather than lose lines.
    file_ = open_log(current_path(), paths::PrivateOpen::append);
    return;
  }
  file_ = open_log(current_path(), paths::PrivateOpen::truncate);
  size_ = 0;
}

std::expected<std::vector<spdlog::sink_ptr>, std::string>
make_log_sinks(const std::filesystem::path& log_folder, std::string stem, bool file_only) {
  auto file = RotatingLogFile::open(log_folder, std::move(stem));
  if (!file) {
    return std::unexpected(file.error());
  }
  std::vector<spdlog::sink_ptr> sinks{std::make_shared<FileSink>(std::move(*file))};
  if (!file_only) {
    sinks.push_back(std::make_shared<StdoutSink>());
    sinks.push_back(std::make_shared<EventSink>());
  }
  return sinks;
}

bool rtsp_smoke_test_switch(const char* value) {
  return value != nullptr && std::string_view(value) == "1";
}

void configure_logging(bool file_only) {
  auto folder = paths::log_dir();
  if (folder) {
    // Folders and files of earlier versions were made by the umask.
    paths::narrow_private_tree(*folder);
  }
  std::expected<std::vector<spdlog::sink_ptr>, std::string> sinks =
      folder ? make_log_sinks(*folder, std::string(paths::kProductName), file_only)
             : std::unexpected(folder.error());
  if (!sinks) {
    std::vector<spdlog::sink_ptr> fallback{std::make_shared<StdoutSink>()};
    logging::install_sinks(std::move(fallback), spdlog::level::debug);
    logging::get("velmoracast_desktop")->error("log file unavailable: {}", sinks.error());
    return;
  }
  logging::install_sinks(std::move(*sinks), spdlog::level::debug);
}

}  // namespace velmora::app
