// The fake adb of these tests (fake_adb.cpp) with its fixture folder; AdbRuntime runs the adb
// routines' tasks.
#pragma once

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "devices/adb_run.h"
#include "devices/adb_runtime.h"
#include "fakes/temp_folder.h"

namespace velmora::devices::testing {

class FakeAdb {
public:
  FakeAdb() { ::setenv("VELMORA_FAKE_ADB_DIR", dir_.path().c_str(), 1); }

  ~FakeAdb() { ::unsetenv("VELMORA_FAKE_ADB_DIR"); }

  // The words after "-s <target> shell", or all of adb's words.
  void answer(const std::string& query,
              const std::string& out,
              int code = 0,
              const std::string& err = "") const {
    dir_.write(name_of(query) + ".out", out);
    dir_.write(name_of(query) + ".err", err);
    dir_.write(name_of(query) + ".code", std::to_string(code));
  }

  // The answer to the same query's second and later runs.
  void answer_again(const std::string& query, const std::string& out, int code = 0) const {
    dir_.write(name_of(query) + ".2.out", out);
    dir_.write(name_of(query) + ".2.code", std::to_string(code));
  }

  void hang(const std::string& query) const { dir_.write(name_of(query) + ".hang", ""); }

  // Each run's arguments, joined by blanks.
  std::vector<std::string> runs() const {
    std::vector<std::string> out;
    std::ifstream in(dir_.path() / "argv.log");
    for (std::string line; std::getline(in, line);) {
      out.push_back(line);
    }
    return out;
  }

  static adb::AdbEnvironment environment() {
    adb::AdbEnvironment env;
    env.find_sidecar = []() -> std::expected<std::filesystem::path, std::string> {
      return std::filesystem::path(VELMORA_FAKE_ADB_PATH);
    };
    env.resource_dir = []() -> diagnostics::PathResult {
      return std::unexpected(std::string("none"));
    };
    return env;
  }

  const std::filesystem::path& dir() const { return dir_.path(); }

private:
  static std::string name_of(std::string name) {
    for (char& c : name) {
      if (!std::isalnum(static_cast<unsigned char>(c))) {
        c = '_';
      }
    }
    return name;
  }

  velmora::testing::TempFolder dir_;
};

}  // namespace velmora::devices::testing
