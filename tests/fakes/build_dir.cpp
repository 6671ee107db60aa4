#include "fakes/build_dir.h"

#include <cstdlib>

namespace velmora::testing {

std::filesystem::path build_dir() {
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
