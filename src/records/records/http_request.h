// The steps that complete an outgoing HTTP request before the HTTP client sends it: Basic
// authorization, bodies and headers. A step that fails leaves the request carrying the
// failure; later steps keep it, and the client refuses to send such a request.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "records/records/feedback.h"
#include "records/records/negotiation.h"

namespace velmora::records {

struct HttpHeader {
  std::string name;  // lower case
  std::string value;
  // The client never shows a sensitive value in its own diagnostics.
  bool sensitive = false;
};

// A body produced chunk by chunk; nullopt ends it.
struct StreamBody {
  std::function<std::optional<std::string>()> next_chunk;
};

using RequestBody = std::variant<std::string, StreamBody>;

struct OutgoingRequest {
  std::string method;
  std::string url;
  std::vector<HttpHeader> headers;  // in the order added; a name may repeat
  std::optional<RequestBody> body;
  // Set by the first step that failed; the request is then never sent.
  std::optional<std::string> failure;

  bool has_header(std::string_view lower_name) const;
};

// A header name known to be valid, lower case.
struct KnownHeader {
  std::string_view name;
};

inline constexpr KnownHeader kAuthorization{"authorization"};
inline constexpr KnownHeader kContentType{"content-type"};
inline constexpr KnownHeader kContentLength{"content-length"};

// Appends "authorization: Basic base64(user:password)"; an absent password leaves "user:".
OutgoingRequest request_basic_auth(OutgoingRequest request,
                                   std::string_view username,
                                   std::optional<std::string_view> password);

// Sets the body, replacing an earlier one.
OutgoingRequest request_set_body(OutgoingRequest request, RequestBody body);

// Compact JSON body; adds "content-type: application/json" unless a content type is set.
OutgoingRequest request_json_negotiate(OutgoingRequest request, const NegotiateRequest& body);
OutgoingRequest request_json_feedback(OutgoingRequest request, const FeedbackSaveRequest& body);

// Append one header. Values may not hold bytes 0-8, 10-31 or 127.
OutgoingRequest
request_header_string_value(OutgoingRequest request, KnownHeader name, std::string value);
OutgoingRequest
request_header_str_value(OutgoingRequest request, KnownHeader name, std::string_view value);
// The name is checked as an HTTP token and stored in lower case.
OutgoingRequest
request_header_str_pair(OutgoingRequest request, std::string_view name, std::string_view value);

}  // namespace velmora::records
