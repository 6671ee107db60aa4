// Bench-only program: packs FOLDER into OUT.zip with the log bundle, as the export command does
// (without the diagnostic refreshes), so the bundle can be timed as a whole process.
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "logs/log_bundle.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s FOLDER OUT.zip\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  velmora::logs::BundleDeps deps;
  deps.log_dir = [&folder] {
    return velmora::diagnostics::PathResult(folder);
  };
  deps.now_utc = [] {
    return std::time(nullptr);
  };
  auto built = velmora::logs::build_logs_zip(deps, argv[2]);
  if (!built) {
    std::fprintf(stderr, "%s\n", built.error().c_str());
    return 1;
  }
  return 0;
}
