// The front's SSDP side: announces the renderer on 239.255.255.250:1900 with addresses of the
// front itself, answers well-formed M-SEARCH from the bind subnet within each source's budget,
// refreshes the library's segment and says goodbye when the front stops.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "cast/stable_dlna/front.h"

namespace velmora::cast::stable_dlna {

inline constexpr std::string_view kSsdpAlive = "ssdp:alive";
inline constexpr std::string_view kSsdpByebye = "ssdp:byebye";

// "http://" bind ":" port "/dlna/renderers/" stable segment "/description.xml".
std::string description_address(const StableDlnaFront& front);

// The six notification types in the order every set is sent.
std::vector<std::string> notification_types(const StableDlnaFront& front);

std::string unique_service_name(const StableDlnaFront& front, std::string_view nt);

std::string
build_ssdp_notify(const StableDlnaFront& front, std::string_view nt, std::string_view nts);

std::string
build_search_answer(const StableDlnaFront& front, std::string_view nt, std::int64_t unix_seconds);

// The notification types a well-formed M-SEARCH text asks for, in NT-list order.
std::vector<std::string> match_search(const StableDlnaFront& front, std::string_view text);

// Sends one NOTIFY from `socket` to the group; the failure is the system's text.
std::expected<void, std::string> send_ssdp_notify(const StableDlnaFront& front,
                                                  int socket,
                                                  std::string_view nt,
                                                  std::string_view nts);

// The body of "cast-stable-ssdp": returns once the stop flag is seen (within 500 ms, after a
// refresh under way) and the goodbye is sent, or at once when no announcing socket can be bound.
void run_ssdp_loop(StableDlnaFrontPtr front);

}  // namespace velmora::cast::stable_dlna
