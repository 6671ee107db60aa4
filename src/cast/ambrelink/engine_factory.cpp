// The identity file's record becomes the instances' identity; the pipeline and URL player are the
// backend's own defaults.
#include "cast/ambrelink/engine_factory.h"

#include <algorithm>
#include <memory>
#include <utility>

#include <boost/asio/post.hpp>

#include "cast/ambrelink/backend.h"
#include "cast/identity.h"

namespace velmora::cast::ambrelink {

namespace {

std::expected<InstanceIdentity, std::string>
load_instance_identity(const std::filesystem::path& folder) {
  auto loaded = load_or_create_identity(folder);
  if (!loaded) {
    return std::unexpected(std::move(loaded.error()));
  }
  InstanceIdentity identity;
  identity.id = std::move(loaded->id);
  std::copy(loaded->secret.begin(), loaded->secret.end(), identity.secret.begin());
  return identity;
}

}  // namespace

CastBackendFactory ambrelink_backend_factory(boost::asio::thread_pool& blocking) {
  return [&blocking](const CastEngineConfig& config) -> std::expected<CastBackendPtr, std::string> {
    AmbrelinkBackendDeps deps;
    deps.load_identity = load_instance_identity;
    deps.run_blocking = [&blocking](std::function<void()> work) {
      boost::asio::post(blocking, std::move(work));
    };
    return std::make_shared<AmbrelinkBackend>(config, std::move(deps));
  };
}

}  // namespace velmora::cast::ambrelink
