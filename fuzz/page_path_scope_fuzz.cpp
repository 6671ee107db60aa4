// The page-path scope check against a reference built on realpath(3), over a small tree with
// links (into and out of the roots, dangling, looping) made once in a private temporary folder.
// Each input byte picks one name of the tree, ".", "..", an empty name or a NUL.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "base/page_path.h"

namespace {

namespace fs = std::filesystem;

struct Tree {
  std::string base;
  std::vector<std::string> roots;

  Tree() {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/page-path-fuzz-XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) {
      std::abort();
    }
    base = fs::canonical(templ).string();
    const fs::path b(base);
    fs::create_directories(b / "r/a/b");
    fs::create_directories(b / "o/p");
    std::ofstream(b / "r/f") << "f";
    std::ofstream(b / "o/p/f") << "f";
    fs::create_directory_symlink("../o", b / "r/l1");       // out, relative
    fs::create_directory_symlink("..", b / "r/a/l2");       // up, still inside
    fs::create_directory_symlink(b / "o/p", b / "r/l3");    // out, absolute
    fs::create_directory_symlink("a/b", b / "r/l4");        // inside
    fs::create_symlink("../o/new", b / "r/d");              // dangling, out
    fs::create_symlink("x/../f", b / "r/a/d2");             // dangling through a missing name
    fs::create_directory_symlink("../l1", b / "r/a/l5");    // a chain out
    fs::create_directory_symlink(".", b / "r/s");           // to itself
    fs::create_symlink("loop", b / "r/loop");               // a loop
    fs::create_directory_symlink("../r", b / "o/back");     // from outside back in
    fs::create_directory_symlink(b / "r", b / "o/p/home");  // absolute, back in
    fs::create_symlink("f", b / "r/a/b/lf");                // dangling inside
    roots = {base + "/r/a/b", base + "/o/back/a"};          // the second one through a link
  }

  ~Tree() {
    std::error_code ec;
    fs::remove_all(base, ec);
  }
};

const Tree& tree() {
  static const Tree t;
  return t;
}

std::vector<std::string> split(const std::string& path) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    auto slash = path.find('/', pos);
    auto end = slash == std::string::npos ? path.size() : slash;
    out.push_back(path.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

std::string parent_of(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// What the kernel reaches: each name resolved by realpath(3) from an already resolved folder;
// a dangling link is spliced into the text and resolved again; a missing name is taken as it
// stands (a create would make it a plain folder). nullopt for a loop.
std::optional<std::string> reference_resolve(const std::string& path, int depth = 0) {
  if (depth > 40) {
    return std::nullopt;
  }
  auto names = split(path);
  std::string current = "/";
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    if (name.empty() || name == ".") {
      continue;
    }
    if (name == "..") {
      current = parent_of(current);
      continue;
    }
    std::string candidate = (current == "/" ? "" : current) + "/" + name;
    char buf[PATH_MAX];
    if (::realpath(candidate.c_str(), buf) != nullptr) {
      current = buf;
      continue;
    }
    const int err = errno;

    struct stat st {};

    if (::lstat(candidate.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      if (err == ELOOP) {
        return std::nullopt;
      }
      char target[PATH_MAX];
      ssize_t n = ::readlink(candidate.c_str(), target, sizeof target - 1);
      if (n < 0) {
        std::abort();
      }
      std::string next(target, static_cast<std::size_t>(n));
      if (next.front() != '/') {
        next = current + "/" + next;
      }
      for (std::size_t j = i + 1; j < names.size(); ++j) {
        next += "/" + names[j];
      }
      return reference_resolve(next, depth + 1);
    }
    current = candidate;
  }
  return current;
}

bool reference_in_scope(const std::string& path) {
  auto resolved = reference_resolve(path);
  if (!resolved) {
    return false;
  }
  for (const auto& root : tree().roots) {
    auto base = reference_resolve(root);
    if (base && (*resolved == *base || resolved->starts_with(*base + "/"))) {
      return true;
    }
  }
  return false;
}

constexpr const char* kNames[] = {"r",    "a",  "b", "f",   "o",  "p",  "l1",   "l2",
                                  "l3",   "l4", "d", "d2",  "l5", "s",  "loop", "back",
                                  "home", "lf", "x", "new", ".",  "..", ""};
constexpr std::size_t kNameCount = sizeof kNames / sizeof kNames[0];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Tree& t = tree();
  if (size > 64) {
    return 0;
  }
  // The first byte's low bit: from the tree's folder or from the file system's root.
  std::string path = size > 0 && (data[0] & 1) ? "/" : t.base;
  bool nul = false;
  for (std::size_t i = 1; i < size; ++i) {
    if (data[i] == 0xff) {
      path += '\0';
      nul = true;
      continue;
    }
    path += "/";
    path += kNames[data[i] % kNameCount];
  }

  const auto mine = velmora::base::resolve_page_path(path);
  const bool mine_in = velmora::base::is_path_in_scope(path, t.roots);
  if (nul) {
    // Refused whatever the text around the NUL says.
    if (mine || mine.error() != EINVAL || mine_in) {
      std::abort();
    }
    return 0;
  }
  if (!mine) {
    // Only a loop may fail; a refusal of a loop is always safe.
    if (mine.error() != ELOOP || mine_in) {
      std::abort();
    }
    return 0;
  }
  const auto reference = reference_resolve(path);
  if (!reference || *reference != mine->string()) {
    std::abort();
  }
  if (mine_in != reference_in_scope(path)) {
    std::abort();
  }
  // Where the whole path exists, it is exactly what the kernel reports.
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) != nullptr && mine->string() != buf) {
    std::abort();
  }
  return 0;
}
