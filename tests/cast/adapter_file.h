// Test helper: a fixture file of network adapters for the harness's "--adapters", replaced
// whole through a rename, so a listing never reads half a file.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace velmora::cast::testing {

// One connected adapter as the fixture writes it.
inline std::string adapter(const std::string& id, const std::string& type, const std::string& ip) {
  return R"({"id":")" + id + R"(","name":")" + id + R"(","type":")" + type + R"(","ip":")" + ip +
         R"(","mac":"","status":"connected","speed":null,"wifiBand":null,"wifiSsid":null})";
}

class AdapterFile {
public:
  AdapterFile() {
    char pattern[] = "/tmp/cast-adapters-XXXXXX";
    const int fd = ::mkstemp(pattern);
    ::close(fd);
    path_ = pattern;
  }

  ~AdapterFile() { std::filesystem::remove(path_); }

  AdapterFile(const AdapterFile&) = delete;
  AdapterFile& operator=(const AdapterFile&) = delete;

  // `adapters`: the list's elements, joined by ",".
  void write(const std::string& adapters) const {
    const std::string temp = path_ + ".new";
    std::ofstream(temp) << "[" << adapters << "]";
    std::filesystem::rename(temp, path_);
  }

  const std::string& path() const { return path_; }

private:
  std::string path_;
};

}  // namespace velmora::cast::testing
