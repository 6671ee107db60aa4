// Test helper: a private temporary folder as HOME and XDG folders, restored afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace velmora::shell::testing {

class TempHome {
public:
  TempHome() {
    std::string templ =
        (std::filesystem::temp_directory_path() / "velmora-shell-test-XXXXXX").string();
    dir_ = ::mkdtemp(templ.data());
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
      ::unsetenv(name);
    }
    ::setenv("HOME", dir_.c_str(), 1);
  }

  ~TempHome() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  const std::filesystem::path& dir() const { return dir_; }

private:
  std::filesystem::path dir_;
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace velmora::shell::testing
