// The stable DLNA front's request reader fed from memory in pieces, as a socket gives them: the
// first input byte sets the piece size, the rest is what the peer sends. Every outcome is a
// request within the limits or one of the refusals; a Host check runs over the same bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/ascii.h"
#include "cast/stable_dlna/request_reader.h"

namespace {

using namespace velmora::cast::stable_dlna;

class PieceSource final : public ByteSource {
public:
  PieceSource(const char* data, std::size_t size, std::size_t piece)
      : data_(data), size_(size), piece_(piece) {}

  std::expected<std::size_t, std::string_view> read_some(std::span<char> into) override {
    std::size_t n = std::min({piece_, into.size(), size_ - at_});
    std::memcpy(into.data(), data_ + at_, n);
    at_ += n;
    return n;
  }

private:
  const char* data_;
  std::size_t size_;
  std::size_t piece_;
  std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const auto* bytes = reinterpret_cast<const char*>(data) + 1;
  PieceSource source(bytes, size - 1, data[0] % 97 + 1);
  auto request = read_front_request(source);
  if (request) {
    if (request->body.size() > kMaxBodyBytes || request->method.empty()) {
      std::abort();
    }
    std::size_t hosts = 0;
    for (const auto& [name, value] : request->headers) {
      if (velmora::base::iequals_ascii(name, "host")) {
        ++hosts;
        if (!is_valid_host(value)) {
          std::abort();
        }
      }
    }
    if (hosts > 1) {
      std::abort();
    }
    (void)serialize_answer(FrontAnswer{200, "OK", request->headers, request->body});
  } else if (auto answer = refusal_answer(request.error())) {
    if (!serialize_answer(*answer).starts_with("HTTP/1.1 4")) {
      std::abort();
    }
  }
  (void)is_valid_host(std::string_view(bytes, size - 1));
  return 0;
}
