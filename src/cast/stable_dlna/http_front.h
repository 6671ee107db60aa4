// The front's HTTP side: one request per connection, read by Beast within a deadline, mapped
// from any renderer segment to the library's current one, answered with the front's own
// description or with the library's answer relayed.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "cast/stable_dlna/detail/socket.h"
#include "cast/stable_dlna/front.h"
#include "cast/stable_dlna/http_message.h"
#include "cast/stable_dlna/library_client.h"

namespace velmora::cast::stable_dlna {

inline constexpr std::string_view kXmlContentType = "text/xml; charset=\"utf-8\"";

// A whole head must arrive within the first limit from the accept, a whole body within the
// second from the head's end, and the answer must be taken within the third, however the peer
// spreads its bytes.
inline constexpr std::chrono::milliseconds kHeadLimit{10'000};
inline constexpr std::chrono::milliseconds kBodyLimit{10'000};
inline constexpr std::chrono::milliseconds kAnswerLimit{10'000};

FrontAnswer not_found_answer();
FrontAnswer bad_gateway_answer();

// The answer to one request; `peer_ip` is the requesting host, which an event CALLBACK must
// name. Talks to the library as needed; blocks.
FrontAnswer
answer_front_request(StableDlnaFront& front, const FrontRequest& request, std::string_view peer_ip);

// Serves one request on `connection` and closes it. The body of "cast-stable-conn".
void run_stable_dlna_http(StableDlnaFrontPtr front, detail::Socket connection);

FrontAnswer xml_ok_response(std::string body);
// The library's status, fields (but its framing ones) and body.
FrontAnswer relay_sdk_response(const SdkResponse& answer);
std::optional<std::string> find_soapaction_header(const HeaderList& headers);

// True when every host in a CALLBACK value ("<http://host:port/path>" one or more) is `peer_ip`.
bool callback_names_peer(std::string_view callback, std::string_view peer_ip);

std::string escape_xml(std::string_view text);

}  // namespace velmora::cast::stable_dlna
