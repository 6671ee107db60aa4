// Test helpers for the display DISPLAY names: windows made by the make_windows helper
// (tests/platform/capture), and openbox as the window manager, both stopped with the object.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include "base/process.h"

namespace velmora::testing {

class XWindows {
public:
  // `windows`: one make_windows description each; the ids come back in the same order.
  static std::expected<XWindows, std::string> make(const std::string& helper,
                                                   std::vector<std::string> windows) {
    const std::size_t count = windows.size();
    windows.insert(windows.begin(), helper);
    base::ProcessSpec launch;
    launch.argv = std::move(windows);
    launch.stdout_mode = base::Stdio::capture;
    auto process = base::Process::spawn(launch);
    if (!process) {
      return std::unexpected(process.error());
    }
    const int out = process->release_stdout();
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::vector<std::uint32_t> ids;
    while (ids.size() < count) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd ready{.fd = out, .events = POLLIN, .revents = 0};
      if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) != 1) {
        ::close(out);
        return std::unexpected(std::string("make_windows did not report its windows"));
      }
      char chunk[256];
      const ssize_t n = ::read(out, chunk, sizeof chunk);
      if (n <= 0) {
        ::close(out);
        return std::unexpected(std::string("make_windows ended early"));
      }
      text.append(chunk, static_cast<std::size_t>(n));
      for (auto nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n')) {
        ids.push_back(
            static_cast<std::uint32_t>(std::strtoul(text.substr(0, nl).c_str(), nullptr, 10)));
        text.erase(0, nl + 1);
      }
    }
    ::close(out);
    return XWindows(std::move(*process), std::move(ids));
  }

  // As make(); a helper that fails ends the test program, since no window means no test.
  static XWindows must_make(const std::string& helper, std::vector<std::string> windows) {
    auto made = make(helper, std::move(windows));
    if (!made) {
      ADD_FAILURE() << made.error();
      std::abort();
    }
    return std::move(*made);
  }

  std::uint32_t operator[](std::size_t i) const { return ids_[i]; }

  pid_t pid() const { return process_.pid(); }

  // The windows go with the helper's connection; returns once the server has destroyed them
  // all, so a client asking after this finds them gone.
  void close() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const std::uint32_t events[] = {XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    for (std::uint32_t id : ids_) {
      xcb_change_window_attributes(c, id, XCB_CW_EVENT_MASK, events);
    }
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    process_.stop(std::chrono::milliseconds(2000));
    std::vector<std::uint32_t> left = ids_;
    const int fd = xcb_get_file_descriptor(c);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!left.empty() && std::chrono::steady_clock::now() < deadline) {
      while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
        if ((event->response_type & 0x7f) == XCB_DESTROY_NOTIFY) {
          std::erase(left, reinterpret_cast<xcb_destroy_notify_event_t*>(event)->window);
        }
        std::free(event);
      }
      pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
      if (!left.empty()) {
        ::poll(&p, 1, 1000);
      }
    }
    xcb_disconnect(c);
  }

private:
  XWindows(base::Process process, std::vector<std::uint32_t> ids)
      : process_(std::move(process)), ids_(std::move(ids)) {}

  base::Process process_;
  std::vector<std::uint32_t> ids_;
};

// Fills the root window with one colour (0xRRGGBB on a 24-bit screen).
inline void paint_root(std::uint32_t rgb) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  xcb_change_window_attributes(c, root, XCB_CW_BACK_PIXEL, &rgb);
  xcb_clear_area(c, 0, root, 0, 0, 0, 0);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  xcb_disconnect(c);
}

// openbox on the display, running once it has announced itself on the root window.
class WindowManager {
public:
  static std::expected<WindowManager, std::string> start() {
    base::ProcessSpec launch;
    launch.argv = {"openbox", "--sm-disable"};
    launch.stdout_mode = base::Stdio::null;
    launch.stderr_mode = base::Stdio::null;
    auto process = base::Process::spawn(launch);
    if (!process) {
      return std::unexpected(process.error());
    }
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c) != 0) {
      xcb_disconnect(c);
      return std::unexpected(std::string("cannot open X display"));
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const std::uint32_t events[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, events);
    const auto intern = [c](std::string_view name) {
      auto* atom = xcb_intern_atom_reply(
          c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr);
      const xcb_atom_t a = atom != nullptr ? atom->atom : xcb_atom_t{XCB_ATOM_NONE};
      std::free(atom);
      return a;
    };
    const xcb_atom_t client_list = intern("_NET_CLIENT_LIST");
    // The check window appears before openbox manages anything: it is up once a probe window
    // of ours shows in its client list.
    const xcb_window_t probe = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, root, 0, 0, 10, 10, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_map_window(c, probe);
    xcb_flush(c);
    const auto managed = [&] {
      auto* reply = xcb_get_property_reply(
          c, xcb_get_property(c, 0, root, client_list, XCB_ATOM_WINDOW, 0, 1 << 16), nullptr);
      bool yes = false;
      if (reply != nullptr && reply->format == 32) {
        const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
        const int n = xcb_get_property_value_length(reply) / 4;
        yes = std::find(ids, ids + n, probe) != ids + n;
      }
      std::free(reply);
      return yes;
    };
    // Each property change on the root wakes the check; the poll bounds the wait.
    const int fd = xcb_get_file_descriptor(c);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const auto await_listed = [&](bool listed) {
      bool done = managed() == listed;
      while (!done && std::chrono::steady_clock::now() < deadline) {
        pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
        ::poll(&p, 1, 1000);
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
          std::free(event);
        }
        done = managed() == listed;
      }
      return done;
    };
    const bool ready = await_listed(true);
    xcb_destroy_window(c, probe);
    xcb_flush(c);
    // The server hands this connection's window ids out again to the next client, so the test's
    // first window can have the probe's id: openbox, still holding the probe, then sized that
    // window to the probe's 10x10. Gone from the client list means openbox let go of it.
    const bool let_go = ready && await_listed(false);
    xcb_disconnect(c);
    if (!ready) {
      return std::unexpected(std::string("openbox did not start"));
    }
    if (!let_go) {
      return std::unexpected(std::string("openbox did not let go of its probe window"));
    }
    return WindowManager(std::move(*process));
  }

private:
  explicit WindowManager(base::Process process) : process_(std::move(process)) {}

  base::Process process_;
};

}  // namespace velmora::testing
