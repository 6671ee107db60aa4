// Pipeline threads and probes (bodies to come).
#include "receiver/gstreamer_pipeline/threads.h"

#include "receiver/gstreamer_pipeline/pipeline.h"

namespace velmora::receiver {

void run_audio_feed(base::ThreadGroup&, AudioFeedInputs) {
}

void run_present_tick(base::ThreadGroup&, PresentTickInputs) {
}

void watch_video_bus(base::ThreadGroup&, base::GstBusPtr) {
}

void watch_audio_bus(base::ThreadGroup&, base::GstBusPtr) {
}

void watch_audio_stall(base::ThreadGroup&, SharedCounter, SharedCounter, base::GstPtr<GstElement>) {
}

void log_audio_autosink_diagnostics(base::ThreadGroup&, base::GstPtr<GstElement>) {
}

void spawn_audio_sink_diagnostics(base::ThreadGroup&, GstElement*) {
}

void install_video_decoder_probe(GstElement*, SharedCounter) {
}

void connect_decoded_audio_pad(GstElement*, GstElement*, SharedCounter) {
}

void install_audio_sink_probe(GstElement*, AudioSinkProbeInputs) {
}

}  // namespace velmora::receiver
