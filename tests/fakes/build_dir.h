// The build folder, for tests that start the built programs: ctest names it in
// VELMORA_BUILD_DIR; otherwise it is the nearest folder above the test binary that holds
// CMakeCache.txt. Not a compile-time path, so test objects do not depend on where the clone
// lives.
#pragma once

#include <cstdlib>
#include <filesystem>

namespace velmora::testing {

std::filesystem::path build_dir();

}  // namespace velmora::testing
