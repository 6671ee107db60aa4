// Test helper: an Xvfb of the test's own on a display it picks itself (-displayfd), with
// DISPLAY pointing at it while it lives; for tests that change the server (monitors) and must
// not reach the display other tests share.
#pragma once

#include <chrono>
#include <cstdlib>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include "base/process.h"

namespace velmora::testing {

class PrivateXvfb {
public:
  // Null when Xvfb cannot be started; `why` says what went wrong and `missing` whether the
  // program is not installed at all. `screen`: WIDTHxHEIGHTxDEPTH; `display` (":N") a number of
  // the caller's choosing instead of the lowest free one.
  static std::unique_ptr<PrivateXvfb> start(std::string& why,
                                            bool& missing,
                                            const std::string& screen = "3200x1200x24",
                                            const std::string& display = {}) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      why = "pipe failed";
      return nullptr;
    }
    // Only the write end reaches Xvfb.
    ::fcntl(fds[1], F_SETFD, 0);
    base::ProcessSpec launch;
    launch.kept_fds = {fds[1]};
    launch.argv = {"Xvfb",     "-displayfd", std::to_string(fds[1]),
                   "-noreset", "-nolisten",  "tcp",
                   "-screen",  "0",          screen};
    if (!display.empty()) {
      launch.argv.insert(launch.argv.begin() + 1, display);
    }
    launch.stdout_mode = base::Stdio::null;
    launch.stderr_mode = base::Stdio::null;
    auto xvfb = base::Process::spawn(launch);
    ::close(fds[1]);
    if (!xvfb) {
      ::close(fds[0]);
      why = xvfb.error();
      missing = true;
      return nullptr;
    }
    std::string number;
    pollfd ready{.fd = fds[0], .events = POLLIN, .revents = 0};
    char c = 0;
    // On a loaded machine Xvfb has taken over 20 s to report: the bound is for one that never
    // comes up.
    while (::poll(&ready, 1, 60000) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n') {
      number += c;
    }
    ::close(fds[0]);
    if (number.empty()) {
      why = "Xvfb did not report its display";
      return nullptr;
    }
    return std::unique_ptr<PrivateXvfb>(new PrivateXvfb(std::move(*xvfb), ":" + number));
  }

  PrivateXvfb(const PrivateXvfb&) = delete;
  PrivateXvfb& operator=(const PrivateXvfb&) = delete;

  ~PrivateXvfb() {
    if (saved_) {
      ::setenv("DISPLAY", saved_->c_str(), 1);
    } else {
      ::unsetenv("DISPLAY");
    }
    process_.stop(std::chrono::milliseconds(2000));
  }

private:
  PrivateXvfb(base::Process process, const std::string& display) : process_(std::move(process)) {
    if (const char* old = std::getenv("DISPLAY")) {
      saved_ = old;
    }
    ::setenv("DISPLAY", display.c_str(), 1);
  }

  base::Process process_;
  std::optional<std::string> saved_;
};

// Runs the set_monitors test helper (tests/platform/capture) on the display DISPLAY names.
inline std::expected<void, std::string> set_monitors(const std::string& helper,
                                                     std::vector<std::string> layouts) {
  layouts.insert(layouts.begin(), helper);
  base::ProcessSpec launch;
  launch.argv = std::move(layouts);
  launch.stderr_mode = base::Stdio::capture;
  auto done = base::run(launch, std::chrono::seconds(20));
  if (!done) {
    return std::unexpected(done.error());
  }
  if (done->status.shell_code() != 0) {
    return std::unexpected("set_monitors failed: " + done->err);
  }
  return {};
}

// A test case on its own Xvfb: skipped when Xvfb is not installed, failed when it does not start.
class XvfbTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string why;
    bool missing = false;
    xvfb_ = PrivateXvfb::start(why, missing, screen_);
    if (missing) {
      GTEST_SKIP() << "Xvfb is not installed: " << why;
    }
    ASSERT_NE(xvfb_, nullptr) << why;
  }

  // Set before SetUp to change the screen's size.
  std::string screen_ = "3200x1200x24";
  std::unique_ptr<PrivateXvfb> xvfb_;
};

}  // namespace velmora::testing
