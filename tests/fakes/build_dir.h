// The build folder, for tests that start the built programs: ctest names it in
// VELMORA_BUILD_DIR; otherwise it is the nearest folder above the test binary that holds
// CMakeCache.txt. Not a compile-time path, so test objects do not depend on where the clone
// lives.
#pragma once

#include <cstdlib>
#include <filesystem>

namespace velmora::testing {

inline std::filesystem::path build_dir() {
  if (const char* dir = std::getenv("VELMORA_BUILD_DIR"); dir != nullptr && *dir != '\0') {
    return dir;
  }
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe");
  for (std::filesystem::path dir = exe.parent_path(); dir != dir.root_path();
       dir = dir.parent_path()) {
    if (std::filesystem::exists(dir / "CMakeCache.txt")) {
      return dir;
    }
  }
  return exe.parent_path();
}

}  // namespace velmora::testing
