// Test helper: everything the log files below a folder hold so far, for tests that read back
// what a harness wrote.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace velmora::testing {

// The ".log" files anywhere below `dir`, one after another.
inline std::string read_log_files(const std::filesystem::path& dir) {
  std::string all;
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(dir, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->is_regular_file() && it->path().extension() == ".log") {
      std::ifstream in(it->path(), std::ios::binary);
      all.append(std::istreambuf_iterator<char>(in), {});
    }
  }
  return all;
}

}  // namespace velmora::testing
