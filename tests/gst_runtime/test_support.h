// Shared helpers for the GStreamer runtime tests: captured log lines, scoped environment,
// temporary folders and running a case in a forked child.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <sys/wait.h>
#include <unistd.h>

#include "logging/logging.h"
#include "records/app_paths.h"

namespace velmora::gst::testing {

// Keeps every message (level and payload) and lets a test wait for one.
class CaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
  struct Line {
    spdlog::level::level_enum level;
    std::string text;
  };

  std::vector<Line> lines() {
    std::lock_guard lock(lines_mutex_);
    return lines_;
  }

  std::vector<std::string> texts_containing(const std::string& part) {
    std::vector<std::string> out;
    for (auto& l : lines()) {
      if (l.text.find(part) != std::string::npos) {
        out.push_back(l.text);
      }
    }
    return out;
  }

  bool wait_for(const std::string& part, std::chrono::milliseconds limit) {
    std::unique_lock lock(lines_mutex_);
    return cv_.wait_for(lock, limit, [&] {
      for (auto& l : lines_) {
        if (l.text.find(part) != std::string::npos) {
          return true;
        }
      }
      return false;
    });
  }

protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    {
      std::lock_guard lock(lines_mutex_);
      lines_.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size())});
    }
    cv_.notify_all();
  }

  void flush_() override {}

private:
  std::mutex lines_mutex_;
  std::condition_variable cv_;
  std::vector<Line> lines_;
};

inline std::shared_ptr<CaptureSink> capture_logs() {
  auto sink = std::make_shared<CaptureSink>();
  logging::install_sinks({sink}, spdlog::level::debug);
  return sink;
}

// Sets or clears variables for the test's lifetime.
class ScopedEnv {
public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  ~ScopedEnv() {
    for (auto& [name, old] : saved_) {
      if (old) {
        ::setenv(name.c_str(), old->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

  void set(const std::string& name, const std::string& value) {
    save(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }

  void unset(const std::string& name) {
    save(name);
    ::unsetenv(name.c_str());
  }

private:
  void save(const std::string& name) {
    if (saved_.count(name)) {
      return;
    }
    const char* v = std::getenv(name.c_str());
    saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
  }

  std::map<std::string, std::optional<std::string>> saved_;
};

class TempDir {
public:
  TempDir() {
    auto dir = paths::make_private_temp_dir("velmora-gst-test-");
    EXPECT_TRUE(dir.has_value());
    path_ = dir.value_or("/tmp");
  }

  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }

  const std::filesystem::path& path() const { return path_; }

private:
  std::filesystem::path path_;
};

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs `fn` in a forked child (its own environment and once-per-process state) and returns
// what it returned.
inline std::string run_isolated(const std::function<std::string()>& fn) {
  int fds[2];
  if (::pipe(fds) != 0) {
    return "pipe failed";
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string out = fn();
    std::size_t done = 0;
    while (done < out.size()) {
      ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
      if (n <= 0) {
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) {
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

}  // namespace velmora::gst::testing
