// Header lookups, whole-body reads and the response helpers.
#include "local_servers/webdav/http_types.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "base/ascii.h"

namespace velmora::webdav {

std::optional<std::string_view> Headers::get(std::string_view name) const {
  for (const auto& [field, value] : fields_) {
    if (base::iequals_ascii(field, name)) {
      return std::string_view(value);
    }
  }
  return std::nullopt;
}

void Headers::set(std::string_view name, std::string_view value) {
  erase(name);
  add(name, value);
}

void Headers::add(std::string_view name, std::string_view value) {
  fields_.emplace_back(std::string(name), std::string(value));
}

void Headers::erase(std::string_view name) {
  std::erase_if(fields_,
                [name](const auto& field) { return base::iequals_ascii(field.first, name); });
}

std::string_view Request::path() const {
  const std::string_view all(target);
  return all.substr(0, all.find('?'));
}

std::string_view Request::query() const {
  const std::string_view all(target);
  const std::size_t mark = all.find('?');
  return mark == std::string_view::npos ? std::string_view{} : all.substr(mark + 1);
}

boost::asio::awaitable<std::expected<std::string, std::string>> read_body(Request& request,
                                                                          std::size_t limit) {
  std::string body;
  if (!request.body) {
    co_return body;
  }
  char piece[16 * 1024];
  for (;;) {
    auto task = request.body->read_some(std::span<char>(piece, sizeof piece));
    auto read = co_await std::move(task);
    if (!read) {
      co_return std::unexpected(read.error());
    }
    if (*read == 0) {
      co_return body;
    }
    if (body.size() + *read > limit) {
      co_return std::unexpected(std::string(kBodyTooLargeText));
    }
    body.append(piece, *read);
  }
}

ReadOnlyFile::~ReadOnlyFile() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

std::uint64_t Response::body_length() const {
  if (const auto* text = std::get_if<std::string>(&body)) {
    return text->size();
  }
  return std::get<FileRange>(body).length;
}

Response text_response(unsigned status, std::string body, std::string_view content_type) {
  Response response;
  response.status = status;
  if (!content_type.empty()) {
    response.headers.set("Content-Type", content_type);
  }
  response.body = std::move(body);
  return response;
}

}  // namespace velmora::webdav
