// Test helper: a copy of the harness in a folder of its own, with a stand-in child program
// beside it, which the back end then prefers to the one on PATH.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace velmora::harness::testing {

// Replaces the folder of `copy` with the harness at `real` (hard-linked where possible) and
// `program` linked in as `name`.
inline void place_harness_beside(const std::filesystem::path& copy,
                                 const std::filesystem::path& real,
                                 const std::filesystem::path& program,
                                 const std::string& name) {
  namespace fs = std::filesystem;
  fs::remove_all(copy.parent_path());
  fs::create_directories(copy.parent_path());
  std::error_code linked;
  fs::create_hard_link(real, copy, linked);
  if (linked) {
    fs::copy_file(real, copy);
  }
  fs::create_symlink(program, copy.parent_path() / name);
}

}  // namespace velmora::harness::testing
