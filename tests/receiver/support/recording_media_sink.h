// A media sink that records every call in order, for tests of the code that drives a pipeline.
// Thread-safe; the failures it answers can be set per operation.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "receiver/media_sink.h"

namespace velmora::receiver::testing {

struct RecordedSinkCall {
  std::string operation;
  std::vector<std::uint8_t> bytes;
  std::uint64_t pts_us = 0;
  // muted, key_frame or is_config, by operation.
  bool flag = false;
  std::optional<ReceiverVideoSize> size;
  NativeWindowHandle window = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  SharedReceiverSession link;
};

class RecordingMediaSink final : public ReceiverMediaSink {
public:
  SinkOutcome start_receiver_pipelines() override {
    return record(named("start_receiver_pipelines"), fail_start);
  }

  SinkOutcome stop_receiver_pipelines() override {
    return record(named("stop_receiver_pipelines"), fail_stop);
  }

  void set_audio_muted(bool muted) override {
    auto call = named("set_audio_muted");
    call.flag = muted;
    (void)record(std::move(call), {});
  }

  std::optional<ReceiverVideoSize> read_effective_crop() override {
    (void)record(named("read_effective_crop"), {});
    std::lock_guard lock(mutex_);
    return effective_crop;
  }

  void apply_display_info(std::optional<ReceiverVideoSize> info) override {
    auto call = named("apply_display_info");
    call.size = info;
    (void)record(std::move(call), {});
  }

  void push_video_frame(std::span<const std::uint8_t> frame,
                        std::uint64_t pts_us,
                        bool key_frame) override {
    (void)record(frame_call("push_video_frame", frame, pts_us, key_frame), {});
  }

  void push_audio_frame(std::span<const std::uint8_t> frame,
                        std::uint64_t pts_us,
                        bool is_config) override {
    (void)record(frame_call("push_audio_frame", frame, pts_us, is_config), {});
  }

  SinkOutcome
  bind_present_target(NativeWindowHandle window, std::int32_t width, std::int32_t height) override {
    auto call = named("bind_present_target");
    call.window = window;
    call.width = width;
    call.height = height;
    return record(std::move(call), fail_bind);
  }

  SinkOutcome restart_audio_pipeline() override {
    return record(named("restart_audio_pipeline"), fail_restart_audio);
  }

  void set_control_link(SharedReceiverSession link) override {
    auto call = named("set_control_link");
    call.link = std::move(link);
    (void)record(std::move(call), {});
  }

  std::vector<RecordedSinkCall> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  // The names of the calls so far, in order.
  std::vector<std::string> operations() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& call : calls_) {
      names.push_back(call.operation);
    }
    return names;
  }

  std::size_t count(const std::string& operation) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& call : calls_) {
      n += call.operation == operation ? 1 : 0;
    }
    return n;
  }

  // Waits until `operation` has been called `n` times; false after the time-out.
  bool wait_for(const std::string& operation,
                std::size_t n,
                std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      std::size_t seen = 0;
      for (const auto& call : calls_) {
        seen += call.operation == operation ? 1 : 0;
      }
      return seen >= n;
    });
  }

  // Answers of the fallible operations; nothing means success. Set before the calls.
  std::optional<std::string> fail_start;
  std::optional<std::string> fail_stop;
  std::optional<std::string> fail_bind;
  std::optional<std::string> fail_restart_audio;
  std::optional<ReceiverVideoSize> effective_crop;

private:
  static RecordedSinkCall named(std::string operation) {
    RecordedSinkCall call;
    call.operation = std::move(operation);
    return call;
  }

  static RecordedSinkCall frame_call(std::string operation,
                                     std::span<const std::uint8_t> frame,
                                     std::uint64_t pts_us,
                                     bool flag) {
    auto call = named(std::move(operation));
    call.bytes.assign(frame.begin(), frame.end());
    call.pts_us = pts_us;
    call.flag = flag;
    return call;
  }

  SinkOutcome record(RecordedSinkCall call, const std::optional<std::string>& failure) {
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(std::move(call));
    }
    changed_.notify_all();
    if (failure) {
      return std::unexpected(*failure);
    }
    return {};
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<RecordedSinkCall> calls_;
};

}  // namespace velmora::receiver::testing
