// What a transcode runs, as pure functions: the result's path, the ffmpeg argument list, the
// encoder the adapter list picks with its rate arguments, and the duration and "time=" positions
// read from ffmpeg's standard error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/records/command_requests.h"

namespace velmora::transcode {

inline constexpr std::string_view kSoftwareEncoder = "libx264";

// output_dir joined with the input's stem (the last component without its last extension;
// "output" when there is none or it is not UTF-8), "_transcoded." and the format. A path that
// would begin with "-" gets "./" in front, so that ffmpeg never reads it as an option.
std::string transcode_output_path(const records::TranscodeOptions& options);

// Whether the format gets the encoder, audio and rate arguments.
bool is_full_format(std::string_view format);

// The encoder for an adapter list (one name a line, any case): NVIDIA before AMD and Radeon,
// both before Intel, else libx264.
std::string encoder_for_adapters(std::string_view adapter_text);

// The arguments after the program name. `encoder` is used only for full formats.
std::vector<std::string> build_transcode_args(const records::TranscodeOptions& options,
                                              const std::string& output_path,
                                              const std::string& encoder);

// Seconds of the first "Duration: HH:MM:SS.ss" in the probe's standard error; 0 when none.
double parse_probe_duration(std::string_view stderr_text);

// The first "time=HH:MM:SS.ss" of a piece, in seconds.
std::optional<double> parse_progress_position(std::string_view piece);

// The "processing" percentage for a position: 0 to 99.
std::uint8_t progress_percent(double position, double duration);

// Whether a standard error piece is one of ffmpeg's progress lines rather than a log line.
bool is_progress_piece(std::string_view piece);

// Why ffmpeg failed, as the task list shows it beside the failure: a log line of its standard
// error without the input path or the "[component @ 0x…]" tag in front, at most
// kFailureReasonChars characters ("…" ends a longer one). Empty for a progress line.
inline constexpr std::size_t kFailureReasonChars = 120;
std::string failure_reason(std::string_view line, std::string_view input_path);

// The options as the start log line shows them.
std::string describe_options(const records::TranscodeOptions& options);

}  // namespace velmora::transcode
