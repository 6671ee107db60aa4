// Outgoing request steps.
#include "records/records/http_request.h"

#include <cctype>

#include "base/base64.h"

namespace velmora::records {

namespace {

bool is_token_char(unsigned char c) {
  if (std::isalnum(c) != 0) {
    return true;
  }
  static constexpr std::string_view kExtra = "!#$%&'*+-.^_`|~";
  return c < 0x80 && kExtra.find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_valid_value(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) {
      return false;
    }
  }
  return true;
}

OutgoingRequest append_header(OutgoingRequest request,
                              std::string name,
                              std::string value,
                              bool sensitive = false) {
  if (request.failure) {
    return request;
  }
  if (!is_valid_value(value)) {
    request.failure = "invalid HTTP header value for `" + name + "`";
    return request;
  }
  request.headers.push_back({std::move(name), std::move(value), sensitive});
  return request;
}

OutgoingRequest set_json_body(OutgoingRequest request, std::string json_text) {
  if (request.failure) {
    return request;
  }
  if (!request.has_header(kContentType.name)) {
    request.headers.push_back({std::string(kContentType.name), "application/json", false});
  }
  request.body = std::move(json_text);
  return request;
}

}  // namespace

bool OutgoingRequest::has_header(std::string_view lower_name) const {
  for (const auto& h : headers) {
    if (h.name == lower_name) {
      return true;
    }
  }
  return false;
}

OutgoingRequest request_basic_auth(OutgoingRequest request,
                                   std::string_view username,
                                   std::optional<std::string_view> password) {
  std::string credentials(username);
  credentials += ':';
  if (password) {
    credentials += *password;
  }
  return append_header(std::move(request), std::string(kAuthorization.name),
                       "Basic " + base::base64_encode(credentials), true);
}

OutgoingRequest request_set_body(OutgoingRequest request, RequestBody body) {
  if (request.failure) {
    return request;
  }
  request.body = std::move(body);
  return request;
}

OutgoingRequest request_json_negotiate(OutgoingRequest request, const NegotiateRequest& body) {
  return set_json_body(std::move(request), json::to_compact(body));
}

OutgoingRequest request_json_feedback(OutgoingRequest request, const FeedbackSaveRequest& body) {
  return set_json_body(std::move(request), json::to_compact(body));
}

OutgoingRequest
request_header_string_value(OutgoingRequest request, KnownHeader name, std::string value) {
  return append_header(std::move(request), std::string(name.name), std::move(value));
}

OutgoingRequest
request_header_str_value(OutgoingRequest request, KnownHeader name, std::string_view value) {
  return append_header(std::move(request), std::string(name.name), std::string(value));
}

OutgoingRequest
request_header_str_pair(OutgoingRequest request, std::string_view name, std::string_view value) {
  if (request.failure) {
    return request;
  }
  std::string lower;
  lower.reserve(name.size());
  for (unsigned char c : name) {
    if (!is_token_char(c)) {
      request.failure = "invalid HTTP header name `" + std::string(name) + "`";
      return request;
    }
    lower += static_cast<char>(std::tolower(c));
  }
  if (lower.empty()) {
    request.failure = std::string("invalid HTTP header name ``");
    return request;
  }
  return append_header(std::move(request), std::move(lower), std::string(value));
}

}  // namespace velmora::records
