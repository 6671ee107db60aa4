// Context thread of the start-up.
#include "app/context.h"

#include <pthread.h>

#include "app/runtime.h"
#include "app_assets/app_assets.h"
#include "logging/logging.h"
#include "platform/shell/asset_store.h"

namespace velmora::app {

std::expected<shell::AppConfig, std::string> build_context() {
  shell::AppConfig config = shell::default_app_config();
  auto assets = shell::AssetStore::create(app_assets::embedded_assets());
  if (!assets) {
    return std::unexpected(assets.error());
  }
  config.assets = *assets;
  return config;
}

namespace {

struct ContextJob {
  std::expected<shell::AppConfig, std::string> result = std::unexpected(std::string("not run"));
};

void* context_thread_main(void* arg) {
  set_thread_name("velmora-context");
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->result = build_context();
  } catch (const std::exception& e) {
    job->result = std::unexpected(std::string(e.what()));
  }
  return nullptr;
}

}  // namespace

std::expected<shell::AppConfig, ContextFailure> build_context_on_big_stack() {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) {
    return std::unexpected(ContextFailure::thread);
  }
  ContextJob job;
  pthread_t thread;
  bool started = pthread_attr_setstacksize(&attr, kContextStackBytes) == 0 &&
                 pthread_create(&thread, &attr, context_thread_main, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!started) {
    return std::unexpected(ContextFailure::thread);
  }
  pthread_join(thread, nullptr);
  if (!job.result) {
    logging::get("velmoracast_desktop")->error("application context: {}", job.result.error());
    return std::unexpected(ContextFailure::build);
  }
  return std::move(*job.result);
}

}  // namespace velmora::app
