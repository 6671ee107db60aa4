// Plain stdio, not the log: these lines are part of what the program prints.
#include "local_servers/media_library/plain_lines.h"

#include <cstdio>

#include <stdio.h>

namespace velmora::media_library {

namespace {

// The stream's own lock, not one of ours: the console log sink writes to stdout too, and a log
// line must not land between a line and its newline.
void write_line(std::FILE* stream, std::string_view line) {
  ::flockfile(stream);
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
  ::funlockfile(stream);
}

}  // namespace

void print_out(std::string_view line) {
  write_line(stdout, line);
}

void print_err(std::string_view line) {
  write_line(stderr, line);
}

}  // namespace velmora::media_library
