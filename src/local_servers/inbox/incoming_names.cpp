// The free-name rule with its claims, the re-targeting of a request and the inbox kinds.
#include "local_servers/inbox/incoming_names.h"

#include <array>
#include <mutex>
#include <set>
#include <utility>

#include "local_servers/webdav/confined_fs.h"

namespace velmora::inbox {

namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 4> kRenamedFolders = {
    "VelmoraCast_Files", "VelmoraCast_Messages", ".qz_file_transfer_inbox", ".qz_text_messages"};
constexpr int kMaxCandidates = 9999;

// Local files that running uploads hold, by their normal form.
struct Claims {
  std::mutex mutex;
  std::set<std::string> held;
};

Claims& claims() {
  static Claims instance;
  return instance;
}

bool starts_with_folder(std::string_view relative, std::string_view folder) {
  return relative.size() > folder.size() && relative.starts_with(folder) &&
         relative[folder.size()] == '/';
}

bool in_renamed_folder(std::string_view relative) {
  for (std::string_view folder : kRenamedFolders) {
    if (starts_with_folder(relative, folder)) {
      return true;
    }
  }
  return false;
}

std::string claim_key(const fs::path& root, std::string_view relative) {
  return (root / fs::path(std::string(relative))).lexically_normal().string();
}

// Anything at the path, a dangling link included, or a name a running upload holds; looked up
// beneath the root only. Called with the claims' lock held.
bool is_taken(const fs::path& root, std::string_view relative, const std::set<std::string>& held) {
  auto entry = webdav::find_beneath(root, relative, webdav::LastLink::keep);
  if (entry && webdav::stat_entry(*entry)) {
    return true;
  }
  return held.contains(claim_key(root, relative));
}

void slashes_forward(std::string& text) {
  for (char& c : text) {
    if (c == '\\') {
      c = '/';
    }
  }
}

struct NameParts {
  std::string parent;
  std::string stem;
  std::string extension;
};

NameParts split_name(std::string_view relative) {
  // A trailing "/" names the same entry, as the path's components see it.
  while (relative.size() > 1 && relative.back() == '/') {
    relative.remove_suffix(1);
  }
  NameParts parts;
  std::string_view last = relative;
  if (auto slash = relative.rfind('/'); slash != std::string_view::npos) {
    parts.parent = std::string(relative.substr(0, slash));
    last = relative.substr(slash + 1);
  }
  slashes_forward(parts.parent);
  if (last.empty() || last == "." || last == "..") {
    parts.stem = "file";
    return parts;
  }
  auto dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0) {
    parts.stem = std::string(last);
  } else {
    parts.stem = std::string(last.substr(0, dot));
    parts.extension = std::string(last.substr(dot + 1));
  }
  return parts;
}

std::string candidate_relative(const NameParts& parts, int n) {
  std::string name = parts.stem + " (" + std::to_string(n) + ")";
  if (!parts.extension.empty()) {
    name += "." + parts.extension;
  }
  return parts.parent.empty() ? name : parts.parent + "/" + name;
}

// The rule itself; `held` is read under the claims' lock. Answers the decoded path to use and
// the relative path it names.
std::pair<std::string, std::string> choose_name(const fs::path& root,
                                                std::string_view decoded_path,
                                                const std::set<std::string>& held) {
  std::string_view relative = relative_request_path(decoded_path);
  if (!in_renamed_folder(relative) || !is_taken(root, relative, held)) {
    return {std::string(decoded_path), std::string(relative)};
  }
  NameParts parts = split_name(relative);
  for (int n = 1; n <= kMaxCandidates; ++n) {
    std::string candidate = candidate_relative(parts, n);
    if (!is_taken(root, candidate, held)) {
      std::string answer = "/" + candidate;
      slashes_forward(answer);
      return {answer, candidate};
    }
  }
  return {std::string(decoded_path), std::string(relative)};
}

bool is_encoded_path_byte(unsigned char c) {
  return c <= 0x20 || c == 0x22 || c == 0x23 || c == 0x25 || c == 0x3C || c == 0x3E || c == 0x3F ||
         (c >= 0x5B && c <= 0x5E) || c == 0x60 || (c >= 0x7B && c <= 0x7D) || c >= 0x7F;
}

std::string encode_path_piece(std::string_view piece) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(piece.size());
  for (char ch : piece) {
    auto c = static_cast<unsigned char>(ch);
    if (is_encoded_path_byte(c)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    } else {
      out += ch;
    }
  }
  return out;
}

// Fails on what a request target may not hold: bytes outside visible ASCII, a "#", or a "%"
// not followed by two hexadecimal digits in the path.
std::expected<void, std::string> check_target(std::string_view path, std::string_view query) {
  auto is_hex = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
  };
  for (std::size_t i = 0; i < path.size(); ++i) {
    auto c = static_cast<unsigned char>(path[i]);
    if (c <= 0x20 || c >= 0x7F || c == '#' || c == '?') {
      return std::unexpected("invalid uri character in path");
    }
    if (c == '%' && (i + 2 >= path.size() || !is_hex(path[i + 1]) || !is_hex(path[i + 2]))) {
      return std::unexpected("invalid percent-encoding in path");
    }
  }
  for (char ch : query) {
    auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7F || c == '#') {
      return std::unexpected("invalid uri character in query");
    }
  }
  return {};
}

}  // namespace

std::string_view relative_request_path(std::string_view decoded_path) {
  while (!decoded_path.empty() && decoded_path.front() == '/') {
    decoded_path.remove_prefix(1);
  }
  return decoded_path;
}

std::string free_incoming_name(const fs::path& root, std::string_view decoded_path) {
  Claims& all = claims();
  std::lock_guard lock(all.mutex);
  return choose_name(root, decoded_path, all.held).first;
}

IncomingNameClaim::IncomingNameClaim(IncomingNameClaim&& other) noexcept
    : path_(std::move(other.path_)), held_(std::exchange(other.held_, {})) {
}

IncomingNameClaim& IncomingNameClaim::operator=(IncomingNameClaim&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    held_ = std::exchange(other.held_, {});
  }
  return *this;
}

IncomingNameClaim::~IncomingNameClaim() {
  release();
}

void IncomingNameClaim::release() {
  if (held_.empty()) {
    return;
  }
  Claims& all = claims();
  std::lock_guard lock(all.mutex);
  all.held.erase(held_);
  held_.clear();
}

IncomingNameClaim claim_free_incoming_name(const fs::path& root, std::string_view decoded_path) {
  IncomingNameClaim claim;
  Claims& all = claims();
  std::lock_guard lock(all.mutex);
  auto [path, relative] = choose_name(root, decoded_path, all.held);
  claim.path_ = std::move(path);
  if (in_renamed_folder(relative)) {
    std::string key = claim_key(root, relative);
    // Held already only when all 9999 names were taken: the upload then shares the file, as
    // it would without claims.
    if (all.held.insert(key).second) {
      claim.held_ = std::move(key);
    }
  }
  return claim;
}

std::expected<std::string, std::string> retarget_request_path(std::string_view target,
                                                              std::string_view new_path) {
  std::string_view prefix;  // scheme and authority of an absolute target
  std::string_view rest = target;
  if (!target.starts_with('/')) {
    auto scheme_end = target.find("://");
    if (scheme_end == std::string_view::npos) {
      return std::unexpected("invalid request target: neither a path nor an absolute uri");
    }
    auto path_start = target.find_first_of("/?", scheme_end + 3);
    if (path_start == std::string_view::npos) {
      path_start = target.size();
    }
    prefix = target.substr(0, path_start);
    rest = target.substr(path_start);
  }
  std::string_view query;
  bool has_query = false;
  if (auto mark = rest.find('?'); mark != std::string_view::npos) {
    query = rest.substr(mark + 1);
    has_query = true;
  }

  std::string path;
  std::size_t start = 0;
  while (true) {
    auto slash = new_path.find('/', start);
    path += encode_path_piece(new_path.substr(start, slash - start));
    if (slash == std::string_view::npos) {
      break;
    }
    path += '/';
    start = slash + 1;
  }
  if (path.empty()) {
    path = "/";
  } else if (path.front() != '/') {
    path.insert(path.begin(), '/');
  }
  if (auto checked = check_target(path, query); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  std::string result(prefix);
  result += path;
  if (has_query) {
    result += '?';
    result += query;
  }
  return result;
}

InboxKind classify_incoming_upload(std::string_view relative_path, bool aliases) {
  auto names = [&](std::string_view folder) {
    return relative_path == folder || starts_with_folder(relative_path, folder);
  };
  if (names("VelmoraCast_Files") || (aliases && names(".qz_file_transfer_inbox"))) {
    return InboxKind::files;
  }
  if (names("VelmoraCast_Messages") || (aliases && names(".qz_text_messages"))) {
    return InboxKind::messages;
  }
  return InboxKind::none;
}

}  // namespace velmora::inbox
