// Builds the one receiver context from the application and hands it to the commands and to
// the shell's start-up steps.
#include "receiver/receiver_registration.h"

#include <expected>
#include <mutex>
#include <utility>

#include "app/tray.h"
#include "base/await.h"
#include "devices/network_adapters.h"
#include "devices/service_advert.h"
#include "gst_runtime/startup.h"
#include "ipc/ipc.h"
#include "platform/audio_loopback/default_output.h"
#include "platform/host_query/network_query.h"
#include "receiver/cast_preemption.h"
#include "receiver/commands.h"
#include "receiver/server_tasks.h"
#include "receiver/session.h"
#include "records/json/value.h"

namespace velmora::receiver {

namespace {

std::mutex& overrides_mutex() {
  static std::mutex mutex;
  return mutex;
}

ReceiverTestOverrides& overrides() {
  static ReceiverTestOverrides value;
  return value;
}

class PhoneReceiver final : public app::PhoneReceiverService {
public:
  explicit PhoneReceiver(ReceiverContextPtr context) : context_(std::move(context)) {}

  boost::asio::awaitable<app::Outcome> start_receiver(app::App&, SharedReceiverState) override {
    return receiver::start_receiver(context_);
  }

  boost::asio::awaitable<void> restart_receiver(app::App&, SharedReceiverState) override {
    return receiver::restart_receiver(context_);
  }

  // The surface belongs to the window commands; nothing is shown before they land.
  void hide_receiver_video_surface(SharedReceiverState) override {}

  void mute_receiver_audio(SharedReceiverState state) override {
    ReceiverMediaSinkPtr pipeline;
    if (auto guard = state->lock()) {
      pipeline = (*guard)->pipeline;
    }
    if (pipeline) {
      pipeline->set_audio_muted(true);
    }
  }

  void schedule_receiver_stop(SharedReceiverState) override {
    receiver::schedule_receiver_stop(context_);
  }

private:
  ReceiverContextPtr context_;
};

boost::asio::awaitable<std::expected<void, std::string>> show_window_on_main(app::App& app) {
  base::Poster post = [&app](std::function<void()> work) {
    app.post_to_main(std::move(work));
  };
  std::function<app::Outcome()> show = [&app] {
    return app.services.receiver_window->show_phone_receiver_window(app, false);
  };
  auto shown = base::run_via<app::Outcome>(std::move(post), std::move(show));
  auto outcome = co_await std::move(shown);
  co_return outcome;
}

}  // namespace

void set_receiver_test_overrides(ReceiverTestOverrides value) {
  std::lock_guard lock(overrides_mutex());
  overrides() = std::move(value);
}

void register_receiver(app::FeatureRegistration& site, PipelineFactory build_pipeline) {
  app::App& app = site.app;
  ReceiverTestOverrides test;
  {
    std::lock_guard lock(overrides_mutex());
    test = overrides();
  }
  {
    // The one session record, made before anything can read it and never replaced.
    auto guard = app.states.receiver.shared->lock_or_abort();
    if (!guard->session) {
      guard->session = make_receiver_session();
    }
  }
  auto context = std::make_shared<ReceiverContext>();
  context->state = app.states.receiver.shared;
  context->io = &app.runtime.io();
  context->executor = app.runtime.io().get_executor();
  context->blocking = &app.runtime.blocking();
  app::App* a = &app;
  context->publisher.set_tray_text = [a](const std::string& label) {
    a->post_to_main(
        [a, label] { (void)app::set_tray_receiver_text(a->states.media_server, label); });
  };
  context->publisher.emit = [](const std::string& name, const json::Value& payload) {
    ipc::emit_value(name, payload);
  };
  context->list_adapters = [] {
    return devices::list_network_adapters(host_query::network());
  };
  context->configure_gstreamer = [] {
    return json::write_compact(gst::configure_gstreamer_runtime());
  };
  context->build_pipeline = test.build_pipeline ? test.build_pipeline : std::move(build_pipeline);
  context->default_output_id = [] {
    return audio_loopback::default_audio_output_id();
  };
  const StatusPublisher publisher = context->publisher;
  context->hooks.publish_status = [publisher](const records::ReceiverStatus& status) {
    emit_receiver_status(publisher, status);
  };
  context->hooks.show_receiver_window = [a] {
    return show_window_on_main(*a);
  };
  context->hooks.preempt_cast_playback = [] {
    preempt_cast_playback();
  };
  context->start_server_tasks = start_receiver_server_tasks;
  context->refresh_discovery =
      [deps = devices::default_maker_service_deps(app.states, app.runtime.blocking())] {
        return devices::maker_service_refresh(deps);
      };
  if (test.timings) {
    context->timings = *test.timings;
  }
  ReceiverContextPtr shared = context;
  site.services.phone_receiver = std::make_shared<PhoneReceiver>(shared);
  register_receiver_commands(site.commands, shared);
}

}  // namespace velmora::receiver
