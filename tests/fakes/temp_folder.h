// A fresh folder under the system temporary folder, removed with its contents at the end.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace velmora::testing {

class TempFolder {
public:
  TempFolder();
  ~TempFolder();

  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

  std::filesystem::path write(const std::string& name, const std::string& content) const;

private:
  std::filesystem::path path_;
};

// The lines of a text file, without their line feeds; none when it cannot be read.
std::vector<std::string> text_lines(const std::filesystem::path& file);

}  // namespace velmora::testing
