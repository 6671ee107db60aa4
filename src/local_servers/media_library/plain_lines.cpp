// Plain stdio, not the log: these lines are part of what the program prints.
#include "local_servers/media_library/plain_lines.h"

#include <cstdio>
#include <mutex>

namespace velmora::media_library {

namespace {

std::mutex& writer_lock() {
  static std::mutex lock;
  return lock;
}

void write_line(std::FILE* stream, std::string_view line) {
  std::lock_guard guard(writer_lock());
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

}  // namespace

void print_out(std::string_view line) {
  write_line(stdout, line);
}

void print_err(std::string_view line) {
  write_line(stderr, line);
}

}  // namespace velmora::media_library
