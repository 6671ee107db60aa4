// What the library keeps between calls: its live instances by handle and the test entry's
// knobs (capability level, forced codes and delays, scripted copy answers, AirPlay status),
// call counts and the dumps of the last records.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ambrelink/detail/instance.h"

namespace ambrelink {

// The result codes the library's calls answer besides 0.
inline constexpr std::int32_t kBadArgument = -1;
inline constexpr std::int32_t kWrongToken = -3;
inline constexpr std::int32_t kTimedOut = -8;
inline constexpr std::int32_t kUnknownHandle = -9;
inline constexpr std::int32_t kListenFailed = -10;

struct Forced {
  std::int32_t code = 0;
  int delay_ms = 0;
};

struct CopyAnswer {
  std::int32_t size = 0;
  std::string bytes;  // written, then zeros up to size, when the buffer holds size
  std::uint64_t revision = 0;
};

struct AirPlayStatus {
  std::uint32_t state = 4;
  std::string error;
};

// How the DLNA renderer misbehaves for requests that match (empty fields match any).
struct HttpFault {
  std::string method;
  std::string path_prefix;
  std::string mode;  // "close", "silent", "status" or "garbage"
  unsigned status = 500;
  int hold_ms = 15'000;  // "silent": how long the connection is held
  int times = -1;        // matches left; -1 without end
};

struct LibraryState {
  std::mutex mutex;
  std::uint32_t capability_level = 65546;
  std::map<std::string, Forced> forced;
  std::map<std::string, std::deque<CopyAnswer>> scripts;
  std::optional<AirPlayStatus> airplay;
  // The AirPlay engine's program and the arguments before uxplay's own.
  std::vector<std::string> airplay_program{"uxplay"};
  std::vector<HttpFault> http_faults;
  std::map<std::string, std::uint64_t> counts;
  nlohmann::json dumps = nlohmann::json::object();
  std::map<std::uint64_t, std::shared_ptr<Instance>> instances;
  std::uint64_t last_handle = 0;
};

// The first fault matching the request, used up by one.
std::optional<HttpFault> take_http_fault(const std::string& method, const std::string& path);

// Never destroyed: instances may still run while the process exits.
LibraryState& library_state();

// Counts the call, waits its forced delay and answers its forced code, if any.
std::optional<std::int32_t> enter_call(const char* name);
void count(const std::string& name);
void dump(const std::string& key, nlohmann::json value);

std::shared_ptr<Instance> find_instance(std::uint64_t handle);
// The newest live instance of `protocol`.
std::shared_ptr<Instance> latest_instance(std::uint32_t protocol);

const char* protocol_text(std::uint32_t protocol);

// The test entry's requests; never throws.
nlohmann::json handle_test_request(const nlohmann::json& request);

std::string to_hex(const void* data, std::size_t size);
std::optional<std::string> from_hex(std::string_view hex);

}  // namespace ambrelink
