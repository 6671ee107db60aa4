// A stand-in for adb: appends its arguments as one line to argv.log in VELMORA_FAKE_ADB_DIR and
// answers from that folder's fixtures, named after the query (the words after "-s <target>
// shell", or all words) with every character that is not a letter or digit as "_":
// <name>.out and <name>.err are written to the streams, <name>.code is the exit code (0 when
// absent), <name>.hang makes it wait until it is stopped; <name>.2.* answer a repeated run of the
// same arguments when <name>.2.code exists. No fixture: exit 1, "error: closed".
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

std::string read_file(const std::string& path, bool& found) {
  std::ifstream in(path, std::ios::binary);
  found = static_cast<bool>(in);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

int main(int argc, char** argv) {
  const char* dir = std::getenv("VELMORA_FAKE_ADB_DIR");
  if (dir == nullptr) {
    std::cerr << "VELMORA_FAKE_ADB_DIR is not set\n";
    return 99;
  }
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string line;
  for (std::size_t i = 0; i < args.size(); ++i) {
    line += (i ? " " : "") + args[i];
  }
  bool repeated = false;
  {
    std::ifstream earlier(std::string(dir) + "/argv.log");
    for (std::string seen; std::getline(earlier, seen);) {
      repeated = repeated || seen == line;
    }
  }
  std::ofstream(std::string(dir) + "/argv.log", std::ios::app) << line << "\n";
  std::size_t first = args.size() >= 3 && args[0] == "-s" && args[2] == "shell" ? 3 : 0;
  std::string name;
  for (std::size_t i = first; i < args.size(); ++i) {
    name += (i > first ? " " : "") + args[i];
  }
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) {
      c = '_';
    }
  }
  std::string base = std::string(dir) + "/" + name;
  bool has_second = false;
  read_file(base + ".2.code", has_second);
  if (repeated && has_second) {
    base += ".2";
  }
  bool has_out = false;
  bool has_err = false;
  bool has_code = false;
  bool hangs = false;
  std::string out = read_file(base + ".out", has_out);
  std::string err = read_file(base + ".err", has_err);
  std::string code = read_file(base + ".code", has_code);
  read_file(base + ".hang", hangs);
  if (hangs) {
    for (;;) {
      ::pause();
    }
  }
  if (!has_out && !has_err && !has_code) {
    std::cerr << "error: closed\n";
    return 1;
  }
  std::cout << out;
  std::cerr << err;
  return has_code ? std::atoi(code.c_str()) : 0;
}
