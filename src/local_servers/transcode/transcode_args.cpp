// The argument table is fixed: televisions play what it yields, and the screen computes the
// same output path itself.
#include "local_servers/transcode/transcode_args.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <regex>

#include "base/ascii.h"
#include "base/utf8.h"

namespace velmora::transcode {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kToneMap = "zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,"
                                      "tonemap=tonemap=hable:desat=0,zscale=t=bt709:m=bt709:r=tv,"
                                      "format=yuv420p";

std::optional<std::string_view> scale_filter(std::string_view resolution) {
  if (resolution == "4k") {
    return "scale='trunc(min(iw,3840)/2)*2':'trunc(min(ih,2160)/2)*2'";
  }
  if (resolution == "1080p") {
    return "scale='trunc(min(iw,1920)/2)*2':'trunc(min(ih,1080)/2)*2'";
  }
  if (resolution == "720p") {
    return "scale='trunc(min(iw,1280)/2)*2':'trunc(min(ih,720)/2)*2'";
  }
  return std::nullopt;
}

struct Rates {
  const char* bitrate;
  const char* maxrate;
};

Rates hardware_rates(std::string_view resolution) {
  if (resolution == "4k") {
    return {"12000k", "15000k"};
  }
  if (resolution == "1080p") {
    return {"4000k", "5000k"};
  }
  if (resolution == "720p") {
    return {"2000k", "2500k"};
  }
  return {"5000k", "6000k"};
}

double group_seconds(const std::smatch& match) {
  auto number = [&match](std::size_t i) {
    try {
      return std::stod(match[i].str());
    } catch (...) {
      return 0.0;
    }
  };
  return number(1) * 3600 + number(2) * 60 + number(3);
}

std::optional<double> first_position(std::string_view text, const std::regex& pattern) {
  std::smatch match;
  const std::string owned(text);
  if (!std::regex_search(owned, match, pattern)) {
    return std::nullopt;
  }
  return group_seconds(match);
}

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
    }
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string transcode_output_path(const records::TranscodeOptions& options) {
  fs::path input(options.input_path);
  if (!input.has_filename()) {
    input = input.parent_path();  // "clips/" names the folder "clips"
  }
  std::string stem = input.stem().string();
  // A name that is all extension (".mkv") keeps it as its stem, as the file name rule does.
  if (stem.empty() || !base::is_valid_utf8(stem) || stem == "." || stem == "..") {
    stem = "output";
  }
  std::string path =
      base::path_text(fs::path(options.output_dir) / (stem + "_transcoded." + options.format));
  if (path.starts_with('-')) {
    path = "./" + path;
  }
  return path;
}

bool is_full_format(std::string_view format) {
  return format == "mp4" || format == "mkv" || format == "mov";
}

std::string encoder_for_adapters(std::string_view adapter_text) {
  const std::string lower = base::lower_ascii(adapter_text);
  if (lower.find("nvidia") != std::string::npos) {
    return "h264_nvenc";
  }
  if (lower.find("amd") != std::string::npos || lower.find("radeon") != std::string::npos) {
    return "h264_amf";
  }
  if (lower.find("intel") != std::string::npos) {
    return "h264_qsv";
  }
  return std::string(kSoftwareEncoder);
}

std::vector<std::string> build_transcode_args(const records::TranscodeOptions& options,
                                              const std::string& output_path,
                                              const std::string& encoder) {
  std::vector<std::string> args = {"-y", "-hwaccel", "auto", "-i", options.input_path};
  const bool full = is_full_format(options.format);
  if (full) {
    args.insert(args.end(), {"-c:v", encoder, "-c:a", "aac", "-profile:a", "aac_low", "-b:a",
                             "128k", "-ar", "44100", "-ac", "2"});
  }
  std::string filters;
  if (options.hdr_to_sdr) {
    filters = kToneMap;
  }
  if (auto scale = scale_filter(options.resolution)) {
    filters += filters.empty() ? "" : ",";
    filters += *scale;
  }
  if (!filters.empty()) {
    args.insert(args.end(), {"-vf", filters});
  }
  args.insert(args.end(), {"-r", "30"});
  if (full) {
    if (encoder == kSoftwareEncoder) {
      args.insert(args.end(), {"-crf", "23", "-preset", "medium"});
    } else {
      const Rates rates = hardware_rates(options.resolution);
      args.insert(args.end(),
                  {"-b:v", rates.bitrate, "-maxrate", rates.maxrate, "-bufsize", rates.maxrate});
    }
    if (options.format != "mkv") {
      args.insert(args.end(), {"-movflags", "+faststart"});
    }
    args.insert(args.end(), {"-profile:v", "main", "-pix_fmt", "yuv420p"});
  }
  args.push_back(base::utf8_lossy(output_path));
  return args;
}

double parse_probe_duration(std::string_view stderr_text) {
  static const std::regex pattern(R"(Duration: (\d{2}):(\d{2}):(\d{2}\.\d+))");
  return first_position(stderr_text, pattern).value_or(0.0);
}

std::optional<double> parse_progress_position(std::string_view piece) {
  static const std::regex pattern(R"(time=(\d{2}):(\d{2}):(\d{2}\.\d+))");
  return first_position(piece, pattern);
}

std::uint8_t progress_percent(double position, double duration) {
  double percent = position / duration * 100.0;
  if (std::isnan(percent)) {
    percent = 0;
  }
  percent = std::clamp(percent, 0.0, 255.0);
  return static_cast<std::uint8_t>(std::min(std::trunc(percent), 99.0));
}

bool is_progress_piece(std::string_view piece) {
  return piece.starts_with("frame=") || piece.find("time=") != std::string_view::npos;
}

std::string failure_reason(std::string_view line, std::string_view input_path) {
  if (is_progress_piece(line)) {
    return {};
  }
  std::string_view reason = base::trim_unicode_space(line);
  // "[in#0 @ 0x55d…] Error opening input: …": the tag names a part of ffmpeg, not the cause.
  if (reason.starts_with('[')) {
    const auto close = reason.find("] ");
    if (close != std::string_view::npos &&
        reason.substr(0, close).find(" @ ") != std::string_view::npos) {
      reason.remove_prefix(close + 2);
    }
  }
  // "/home/u/notes.mov: Invalid data found when processing input": the user knows the file.
  if (!input_path.empty() && reason.starts_with(input_path) &&
      reason.substr(input_path.size()).starts_with(": ")) {
    reason.remove_prefix(input_path.size() + 2);
  }
  std::size_t at = 0;
  for (std::size_t chars = 0; at < reason.size() && chars < kFailureReasonChars; ++chars) {
    at += std::max<std::size_t>(1, base::utf8_sequence_length(reason, at));
  }
  std::string out = base::utf8_lossy(reason.substr(0, at));
  if (at < reason.size()) {
    out += "…";
  }
  return out;
}

std::string describe_options(const records::TranscodeOptions& options) {
  return "TranscodeOptions { input_path: " + debug_quoted(options.input_path) +
         ", output_dir: " + debug_quoted(options.output_dir) +
         ", format: " + debug_quoted(options.format) +
         ", resolution: " + debug_quoted(options.resolution) +
         ", quality: " + debug_quoted(options.quality) +
         ", hdr_to_sdr: " + (options.hdr_to_sdr ? "true" : "false") + " }";
}

}  // namespace velmora::transcode
