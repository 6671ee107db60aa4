// The SSDP datagrams the front reads: an M-SEARCH taken apart into its search target. Pure, so a
// fuzzer drives it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::cast::stable_dlna {

// The search target of a well-formed M-SEARCH: the start line "M-SEARCH * HTTP/1.1", a MAN of
// "ssdp:discover" in quotes, a decimal MX and a non-empty ST (the first line of each, names
// ASCII case-insensitive, values trimmed); none for anything else, which gets no answer.
std::optional<std::string> parse_search_target(std::string_view datagram);

// The notification types `target` asks for, in the list's order: all of them for "ssdp:all",
// else the one equal to it byte for byte.
std::vector<std::string> matching_notification_types(const std::vector<std::string>& types,
                                                     std::string_view target);

}  // namespace velmora::cast::stable_dlna
