// IPv4 sockets as the front uses them: addresses, time-outs, waits that see a stop, whole
// writes, and the socket errors as users see them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include <netinet/in.h>

#include "base/page_path.h"
#include "cast/stable_dlna/request_reader.h"

namespace velmora::cast::stable_dlna::detail {

// A descriptor closed by its holder.
using Socket = base::FileDescriptor;

// The text of the current errno, in the project's form.
std::string last_error_text();

// A dotted IPv4 address and a port; fails with the resolver's text for anything else.
std::expected<sockaddr_in, std::string> ipv4_address(const std::string& ip, std::uint16_t port);

std::string address_text(const sockaddr_in& address);

std::expected<void, std::string> set_receive_timeout(int fd, int milliseconds);
std::expected<void, std::string> set_send_timeout(int fd, int milliseconds);

enum class Readable { ready, timed_out, stopped };

// Waits until `fd` has something to read (or its peer closed), at most `limit`, looking at
// `stop` every 100 ms: a stopped front's threads end within that instead of a read time-out.
Readable wait_readable(int fd, const std::atomic<bool>& stop, std::chrono::milliseconds limit);

// Writes all of `bytes`; the failure is the system's text.
std::expected<void, std::string> write_all(int fd, std::string_view bytes);

// Writes all of `bytes` before `deadline`, however slowly the peer reads; false when it could
// not, or when `stop` was set meanwhile.
bool write_all_before(int fd,
                      std::string_view bytes,
                      std::chrono::steady_clock::time_point deadline,
                      const std::atomic<bool>& stop);

// A connection's bytes for the request reader: the head must arrive within `head_limit` of the
// source's making (the accept), the body within `body_limit` of the head's end, however the
// peer spreads them. A stop ends the wait within 100 ms.
class DeadlineSource final : public ByteSource {
public:
  DeadlineSource(int fd,
                 const std::atomic<bool>& stop,
                 std::chrono::milliseconds head_limit,
                 std::chrono::milliseconds body_limit);

  std::expected<std::size_t, std::string_view> read_some(std::span<char> into) override;
  void start_body() override;

private:
  int fd_;
  const std::atomic<bool>& stop_;
  std::chrono::milliseconds body_limit_;
  std::chrono::steady_clock::time_point deadline_;
};

}  // namespace velmora::cast::stable_dlna::detail
