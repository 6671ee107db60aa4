// What an upload into an inbox folder is written as: a free name instead of a file that is
// already there, the request target pointed at it, and the kind of inbox it lands in.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmora::inbox {

// The decoded request path without its leading "/" characters.
std::string_view relative_request_path(std::string_view decoded_path);

// The decoded path itself when it may be used as it is, else "/" and the first free
// "<stem> (n)<.ext>" beside it (n up to 9999). Only paths below "VelmoraCast_Files",
// "VelmoraCast_Messages", ".qz_file_transfer_inbox" and ".qz_text_messages" are renamed. A
// path that a running upload has claimed counts as taken. Any thread.
std::string free_incoming_name(const std::filesystem::path& root, std::string_view decoded_path);

// A free name held for one upload: until the claim ends no other claim gets the same file,
// so concurrent uploads of one name never share a file. Move-only; ending it releases the name.
class IncomingNameClaim {
public:
  IncomingNameClaim() = default;
  IncomingNameClaim(IncomingNameClaim&& other) noexcept;
  IncomingNameClaim& operator=(IncomingNameClaim&& other) noexcept;
  IncomingNameClaim(const IncomingNameClaim&) = delete;
  IncomingNameClaim& operator=(const IncomingNameClaim&) = delete;
  ~IncomingNameClaim();

  // The decoded request path the upload goes to (the one asked for when it was free).
  const std::string& path() const { return path_; }

private:
  friend IncomingNameClaim claim_free_incoming_name(const std::filesystem::path& root,
                                                    std::string_view decoded_path);
  void release();

  std::string path_;
  std::string held_;  // the claimed local file, empty when nothing is held
};

// free_incoming_name, and the answer held until the claim ends. Paths outside the inbox folders
// are answered unchanged and hold nothing.
IncomingNameClaim claim_free_incoming_name(const std::filesystem::path& root,
                                           std::string_view decoded_path);

// The request target ("path?query", or an absolute URI) with its path replaced by `new_path`,
// each "/"-separated piece percent-encoded; the query stays. Fails, naming the fault, when the
// result is not a valid request target.
std::expected<std::string, std::string> retarget_request_path(std::string_view target,
                                                              std::string_view new_path);

// Which inbox an upload's relative path lands in.
enum class InboxKind { none, files, messages };

// "VelmoraCast_Files" / "VelmoraCast_Messages" (and, with `aliases`, ".qz_file_transfer_inbox" /
// ".qz_text_messages") alone or followed by "/"; case matters.
InboxKind classify_incoming_upload(std::string_view relative_path, bool aliases);

}  // namespace velmora::inbox
