// The cast receiver's place in the application: the service the shell's start-up task and
// window close call, built over the real adapters, folders and events. Main thread, before the
// loop runs.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/backend.h"
#include "cast/service.h"

namespace velmora::cast {

// What the test harness alone replaces: the watch's period and the engine's factory. Set
// before the back end starts.
struct CastServiceTestOverrides {
  std::optional<std::chrono::milliseconds> watch_period;
  // Makes the factory each start uses from the program's own, which it may hand on to.
  std::function<CastBackendFactory(CastBackendFactory program)> wrap_backend;
  std::function<std::expected<std::vector<records::NetworkAdapterInfo>, std::string>()>
      list_adapters;
};

void set_cast_service_test_overrides(CastServiceTestOverrides overrides);

// The service's start and stop over the registered parts; the harness's hook calls them.
class CastReceiverRuntime {
public:
  virtual ~CastReceiverRuntime() = default;
  virtual boost::asio::awaitable<CastServiceOutcome> start() = 0;
  virtual boost::asio::awaitable<CastServiceOutcome> stop() = 0;
};

// The runtime registered last; null before registration.
std::shared_ptr<CastReceiverRuntime> cast_receiver_runtime();

// The service and the command focus_cast_webview; `make_backend` builds each start's engine
// (the harness's override wins).
void register_cast_service(app::FeatureRegistration& site, CastBackendFactory make_backend);

}  // namespace velmora::cast
