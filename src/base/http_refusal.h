// What our small HTTP servers (signaling, manifest, the MediaServer stand-in's API) refuse in a
// request before handling it: 400 for a malformed head, length, chunk or Host, 431 for a head
// over its limit, 413 for a body over its limit. Beast parses; these rules read its verdict.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include <boost/system/error_code.hpp>

namespace velmora::base {

// The status to answer a failed request read with before closing; nothing when the read ended
// otherwise (end of stream, the peer gone mid-request, the deadline, the stop), after which the
// connection just closes.
std::optional<unsigned> refusal_for_read_error(const boost::system::error_code& error);

// A Host field value: uri-host with an optional ":" port, as URIs write an authority without
// user information; the empty value is valid.
bool is_valid_host_value(std::string_view value);

// 400 unless the request's Host fields (all values, in order) are acceptable: exactly one valid
// value for HTTP/1.1, at most one for HTTP/1.0; nothing when they are.
std::optional<unsigned> refusal_for_host(std::span<const std::string_view> values,
                                         unsigned version);

}  // namespace velmora::base
