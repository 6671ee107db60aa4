// The receiving end of the method: a decoded frame's clock code read back and written as one
// line of a frame log, "<decoded_us> <seq> <painted_us>" or "<decoded_us> -" for a frame whose
// code cannot be read, times in CLOCK_MONOTONIC microseconds. Every decoded frame gets a line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gst/gst.h>

#include "glass/clock_code.h"

namespace velmora::glass {

class FrameLog {
public:
  // Null when the file cannot be written.
  static std::unique_ptr<FrameLog> open(const std::string& path, const CodeLayout& layout);

  ~FrameLog();
  FrameLog(const FrameLog&) = delete;
  FrameLog& operator=(const FrameLog&) = delete;

  // Any thread (the decoder's streaming thread); `caps` describe `buffer`.
  void record(GstBuffer* buffer, GstCaps* caps);

  // Connects `record` to the handoffs of the fakesink `sink` (signal-handoffs=true); the log
  // outlives the sink.
  void attach(GstElement* sink);

private:
  FrameLog(std::FILE* file, const CodeLayout& layout) : file_(file), layout_(layout) {}

  std::mutex lock_;
  std::FILE* file_;
  CodeLayout layout_;
};

// The decoder of every reader. One decoding thread: libav's frame threads would hold back as
// many frames as they have threads.
inline constexpr const char* kDecoderText = "avdec_h264 max-threads=1";

// The fakesink named "glass_frames" whose handoffs `attach` takes.
inline std::string frame_sink_text() {
  return "fakesink name=glass_frames signal-handoffs=true sync=false async=false "
         "enable-last-sample=false";
}

// Decodes H.264 access units to frames that reach the frame sink.
inline std::string decode_text() {
  return std::string(kDecoderText) + " ! " + frame_sink_text();
}

// The layout as command-line flags and back: --code-x= --code-y= --code-cell= --screen=WxH.
std::vector<std::string> layout_flags(const CodeLayout& layout);
// Takes the flags it knows from `arg`; false for another flag.
bool parse_layout_flag(const std::string& arg, CodeLayout& layout);

// One line of a frame log.
struct DecodedFrame {
  std::uint64_t decoded_us = 0;
  std::optional<ClockStamp> stamp;
};

std::vector<DecodedFrame> read_frame_log(const std::string& path);

}  // namespace velmora::glass
