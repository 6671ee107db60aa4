// Lines are written whole under one lock and flushed at once, so a reader that tails the log
// never sees half a line, and a killed process loses at most the frame it was decoding.
#include "glass/frame_log.h"

#include <cinttypes>
#include <fstream>
#include <sstream>

#include <gst/video/video.h>

namespace velmora::glass {

namespace {

// Formats whose first plane is 8-bit luma, one byte per pixel.
bool luma_first(GstVideoFormat format) {
  switch (format) {
  case GST_VIDEO_FORMAT_I420:
  case GST_VIDEO_FORMAT_YV12:
  case GST_VIDEO_FORMAT_NV12:
  case GST_VIDEO_FORMAT_NV21:
  case GST_VIDEO_FORMAT_Y42B:
  case GST_VIDEO_FORMAT_Y444:
  case GST_VIDEO_FORMAT_GRAY8:
    return true;
  default:
    return false;
  }
}

void on_handoff(GstElement*, GstBuffer* buffer, GstPad* pad, gpointer data) {
  GstCaps* caps = gst_pad_get_current_caps(pad);
  static_cast<FrameLog*>(data)->record(buffer, caps);
  if (caps != nullptr) {
    gst_caps_unref(caps);
  }
}

}  // namespace

std::unique_ptr<FrameLog> FrameLog::open(const std::string& path, const CodeLayout& layout) {
  std::FILE* file = std::fopen(path.c_str(), "we");
  if (file == nullptr) {
    return nullptr;
  }
  return std::unique_ptr<FrameLog>(new FrameLog(file, layout));
}

FrameLog::~FrameLog() {
  std::fclose(file_);
}

void FrameLog::record(GstBuffer* buffer, GstCaps* caps) {
  const std::uint64_t decoded_us = monotonic_us();
  std::optional<ClockStamp> stamp;
  GstVideoInfo info;
  if (caps != nullptr && gst_video_info_from_caps(&info, caps) &&
      luma_first(GST_VIDEO_INFO_FORMAT(&info))) {
    GstVideoFrame frame;
    if (gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) {
      const LumaView luma{static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)),
                          GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0), GST_VIDEO_FRAME_WIDTH(&frame),
                          GST_VIDEO_FRAME_HEIGHT(&frame)};
      stamp = read_stamp(luma, layout_);
      gst_video_frame_unmap(&frame);
    }
  }
  std::lock_guard hold(lock_);
  if (stamp) {
    std::fprintf(file_, "%" PRIu64 " %" PRIu32 " %" PRIu64 "\n", decoded_us, stamp->seq,
                 stamp->painted_us);
  } else {
    std::fprintf(file_, "%" PRIu64 " -\n", decoded_us);
  }
  std::fflush(file_);
}

void FrameLog::attach(GstElement* sink) {
  g_signal_connect(sink, "handoff", G_CALLBACK(+on_handoff), this);
}

std::vector<std::string> layout_flags(const CodeLayout& layout) {
  return {"--code-x=" + std::to_string(layout.x), "--code-y=" + std::to_string(layout.y),
          "--code-cell=" + std::to_string(layout.cell),
          "--screen=" + std::to_string(layout.screen_width) + "x" +
              std::to_string(layout.screen_height)};
}

bool parse_layout_flag(const std::string& arg, CodeLayout& layout) {
  auto value = [&](const char* prefix) {
    return std::stoi(arg.substr(std::string(prefix).size()));
  };
  if (arg.starts_with("--code-x=")) {
    layout.x = value("--code-x=");
  } else if (arg.starts_with("--code-y=")) {
    layout.y = value("--code-y=");
  } else if (arg.starts_with("--code-cell=")) {
    layout.cell = value("--code-cell=");
  } else if (arg.starts_with("--screen=")) {
    const auto sizes = arg.substr(std::string("--screen=").size());
    const auto x = sizes.find('x');
    if (x == std::string::npos) {
      return false;
    }
    layout.screen_width = std::stoi(sizes.substr(0, x));
    layout.screen_height = std::stoi(sizes.substr(x + 1));
  } else {
    return false;
  }
  return true;
}

std::vector<DecodedFrame> read_frame_log(const std::string& path) {
  std::vector<DecodedFrame> frames;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    DecodedFrame frame;
    std::string seq;
    if (!(fields >> frame.decoded_us >> seq)) {
      continue;  // a line the writer did not finish
    }
    if (seq != "-") {
      ClockStamp stamp;
      stamp.seq = static_cast<std::uint32_t>(std::stoul(seq));
      if (!(fields >> stamp.painted_us)) {
        continue;
      }
      frame.stamp = stamp;
    }
    frames.push_back(frame);
  }
  return frames;
}

}  // namespace velmora::glass
