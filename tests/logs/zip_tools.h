// Reads archives back with Info-ZIP's unzip, the reference reader for what we write.
#pragma once

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace velmora::testing {

inline std::string run_capture(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return out;
  }
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) {
    out.append(buf, n);
  }
  ::pclose(pipe);
  return out;
}

inline std::string quote(const std::filesystem::path& path) {
  return "'" + path.string() + "'";
}

struct ZipListing {
  std::string mode;    // "-rwxr-xr-x"
  std::string method;  // "defN"
  std::string stamp;   // "20250304.101112"
  std::string name;
};

// One row per entry of `unzip -Z -T`.
inline std::vector<ZipListing> list_zip(const std::filesystem::path& zip) {
  std::vector<ZipListing> rows;
  std::istringstream lines(run_capture("unzip -Z -T " + quote(zip) + " 2>/dev/null"));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || (line[0] != '-' && line[0] != 'd')) {
      continue;
    }
    std::istringstream fields(line);
    ZipListing row;
    std::string version, os, size, kind;
    fields >> row.mode >> version >> os >> size >> kind >> row.method >> row.stamp;
    std::getline(fields, row.name);
    row.name.erase(0, row.name.find_first_not_of(' '));
    rows.push_back(row);
  }
  return rows;
}

// `unzip -tq` succeeds: every entry's CRC checks.
inline bool zip_is_valid(const std::filesystem::path& zip) {
  return run_capture("unzip -tq " + quote(zip) + " >/dev/null 2>&1; echo $?") == "0\n";
}

inline std::string zip_member(const std::filesystem::path& zip, const std::string& name) {
  return run_capture("unzip -p " + quote(zip) + " " + quote(name));
}

}  // namespace velmora::testing
