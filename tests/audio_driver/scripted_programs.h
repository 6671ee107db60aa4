// Scripted system_profiler and osascript in a temporary folder. Each run reads its answer from
// files there, so a test changes the answers between calls: "report" (system_profiler's output),
// "profiler.status", "osascript.err", "osascript.status", and "report.after", copied over
// "report" by a successful osascript (the device appears once the script has run). osascript
// keeps its script line in "script" and counts its runs in "osascript.calls".
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace velmora::audio_driver::testing {

class ScriptedPrograms {
public:
  ScriptedPrograms() {
    std::string templ =
        (std::filesystem::temp_directory_path() / "velmora-audio-driver-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) {
      ADD_FAILURE() << "mkdtemp failed";
      return;
    }
    dir_ = std::filesystem::canonical(templ);
    std::filesystem::create_directories(bin());
    const std::string d = "'" + dir_.string() + "'";
    write_program("system_profiler", "[ \"$1\" = SPAudioDataType ] || exit 64\n"
                                     "cat " +
                                         d +
                                         "/report 2>/dev/null\n"
                                         "exit $(cat " +
                                         d + "/profiler.status 2>/dev/null || echo 0)\n");
    write_program("osascript", "[ \"$1\" = -e ] || exit 64\n"
                               "printf '%s' \"$2\" > " +
                                   d +
                                   "/script\n"
                                   "echo run >> " +
                                   d +
                                   "/osascript.calls\n"
                                   "status=$(cat " +
                                   d +
                                   "/osascript.status 2>/dev/null || echo 0)\n"
                                   "[ \"$status\" = 0 ] && [ -f " +
                                   d + "/report.after ] && cp " + d + "/report.after " + d +
                                   "/report\n"
                                   "cat " +
                                   d +
                                   "/osascript.err >&2 2>/dev/null\n"
                                   "exit $status\n");
  }

  ~ScriptedPrograms() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  ScriptedPrograms(const ScriptedPrograms&) = delete;
  ScriptedPrograms& operator=(const ScriptedPrograms&) = delete;

  const std::filesystem::path& dir() const { return dir_; }

  std::filesystem::path bin() const { return dir_ / "bin"; }

  // PATH with the scripted programs first.
  std::string path_value() const {
    const char* old = std::getenv("PATH");
    return bin().string() + ":" + (old != nullptr ? old : "/usr/bin:/bin");
  }

  void set(const std::string& name, const std::string& text) const {
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }

  void remove(const std::string& name) const {
    std::error_code ec;
    std::filesystem::remove(dir_ / name, ec);
  }

  std::string read(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  bool has(const std::string& name) const { return std::filesystem::exists(dir_ / name); }

private:
  void write_program(const std::string& name, const std::string& body) const {
    const auto path = bin() / name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
  }

  std::filesystem::path dir_;
};

// The package in a resource folder as the application looks for it.
inline std::filesystem::path put_package(const std::filesystem::path& resources) {
  const auto package = resources / "resources" / "drivers" / "BlackHole2ch.pkg";
  std::filesystem::create_directories(package.parent_path());
  std::ofstream(package) << "pkg";
  return package;
}

inline constexpr const char* kRestartTail =
    "launchctl kickstart -k system/com.apple.audio.coreaudiod >/dev/null 2>&1 || killall "
    "coreaudiod >/dev/null 2>&1 || true";

}  // namespace velmora::audio_driver::testing
