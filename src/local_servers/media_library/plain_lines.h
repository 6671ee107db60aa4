// The media library's plain lines on standard output and error. One lock serves both streams, so
// lines of concurrent starts, stops and serve tasks never interleave.
#pragma once

#include <string_view>

namespace velmora::media_library {

// Any thread; each call writes one whole line and flushes it.
void print_out(std::string_view line);
void print_err(std::string_view line);

}  // namespace velmora::media_library
