#include "receiver/gstreamer_pipeline/audio_watch.h"

#include <chrono>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/gobject_ptr.h"
#include "base/gst_text.h"
#include "receiver/gstreamer_pipeline/log.h"
#include "receiver/gstreamer_pipeline/pacing.h"

namespace velmora::receiver {

namespace {

using namespace std::chrono_literals;

constexpr auto kStallCheckAfter = 4s;
constexpr auto kDiagnosticsAfter = 1500ms;
constexpr const char* kStateChangeFailed = "Element failed to change its state";

std::string describe_element(GstElement* element) {
  GstElementFactory* factory = gst_element_get_factory(element);  // transfer none
  const gchar* factory_name =
      factory != nullptr ? gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)) : nullptr;
  GstState state = GST_STATE_VOID_PENDING;
  gst_element_get_state(element, &state, nullptr, 0);
  std::string out = fmt::format("{}({}", factory_name != nullptr ? factory_name : "",
                                base::gst_state_name(state));
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(element), "mute") != nullptr) {
    gboolean muted = FALSE;
    g_object_get(element, "mute", &muted, nullptr);
    out += muted != FALSE ? " mute=true" : " mute=false";
  }
  return out + ")";
}

std::vector<std::string> describe_children(GstBin* bin) {
  std::vector<std::string> out;
  GstIterator* it = gst_bin_iterate_elements(bin);
  GValue item = G_VALUE_INIT;
  bool done = false;
  while (!done) {
    switch (gst_iterator_next(it, &item)) {
    case GST_ITERATOR_OK:
      out.push_back(describe_element(GST_ELEMENT(g_value_get_object(&item))));
      g_value_reset(&item);
      break;
    case GST_ITERATOR_RESYNC:
      out.clear();
      gst_iterator_resync(it);
      break;
    case GST_ITERATOR_ERROR:
    case GST_ITERATOR_DONE:
      done = true;
      break;
    }
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  return out;
}

}  // namespace

bool check_audio_stall(std::uint64_t pushed, std::uint64_t reached, const AudioRestart& restart) {
  if (!audio_pipeline_stalled(pushed, reached)) {
    return false;
  }
  pipeline_log()->warn("[Pontiro Receiver] audio pipeline stalled after start (pushed={}, reached "
                       "sink={}), restarting",
                       pushed, reached);
  if (auto restarted = restart(); !restarted) {
    pipeline_log()->error("[Pontiro Receiver] stalled audio pipeline restart failed: {}",
                          restarted.error());
  }
  return true;
}

void watch_audio_stall(base::ThreadGroup& group,
                       std::shared_ptr<std::atomic<std::uint64_t>> pushed,
                       std::shared_ptr<std::atomic<std::uint64_t>> reached,
                       base::GstPtr<GstElement> audio_pipeline,
                       std::shared_ptr<AudioRun> run,
                       std::uint64_t started) {
  if (!group.wait_for(kStallCheckAfter)) {
    return;
  }
  if (run) {
    std::lock_guard lock(run->mutex);
    if (run->current != started) {
      return;  // its session has stopped: the counters are another's or none
    }
  }
  check_audio_stall(pushed->load(), reached->load(), [&] {
    return run ? cycle_audio_pipeline_of_run(audio_pipeline.get(), *run, started)
               : cycle_audio_pipeline(audio_pipeline.get());
  });
}

std::expected<void, std::string>
cycle_audio_pipeline_of_run(GstElement* audio_pipeline, AudioRun& run, std::uint64_t started) {
  std::lock_guard lock(run.mutex);
  if (run.current != started) {
    return {};
  }
  return cycle_audio_pipeline(audio_pipeline);
}

std::expected<void, std::string> cycle_audio_pipeline(GstElement* audio_pipeline) {
  if (gst_element_set_state(audio_pipeline, GST_STATE_NULL) == GST_STATE_CHANGE_FAILURE ||
      gst_element_set_state(audio_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    return std::unexpected(std::string(kStateChangeFailed));
  }
  return {};
}

std::string describe_audio_autosink(GstElement* autosink) {
  std::vector<std::string> parts;
  if (GST_IS_BIN(autosink)) {
    parts = describe_children(GST_BIN(autosink));
  }
  if (parts.empty()) {
    parts.push_back(describe_element(autosink));
  }
  return fmt::format("{}", fmt::join(parts, ", "));
}

void log_audio_autosink_diagnostics(base::ThreadGroup& group,
                                    base::GstPtr<GstElement> audio_pipeline) {
  if (!group.wait_for(kDiagnosticsAfter)) {
    return;
  }
  base::GstPtr<GstElement> autosink(
      gst_bin_get_by_name(GST_BIN(audio_pipeline.get()), "pontiro_audio_autosink"));
  if (!autosink) {
    pipeline_log()->warn("[Pontiro Receiver] audio autosink not found for diagnostics");
    return;
  }
  pipeline_log()->info("[Pontiro Receiver] audio autosink picked: [{}]",
                       describe_audio_autosink(autosink.get()));
}

}  // namespace velmora::receiver
