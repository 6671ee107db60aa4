// One control connection's byte stream as the reading loop takes it: frames of a 4-byte
// big-endian length and UTF-8 text, each handled against the session record, until the bytes
// run out or the connection would end. The record holds a negotiation (id "tavocast_dt_1", so a
// HELLO can authenticate) and a freshly accepted connection. Nothing crashes; every reply is a
// PONG or a JSON object with a type; the record never holds more than both sides allow.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <spdlog/sinks/null_sink.h>

#include "logging/logging.h"
#include "receiver/control/control_frame.h"
#include "receiver/control/control_messages.h"
#include "receiver/control/control_queue.h"
#include "receiver/session.h"
#include "records/json/value.h"

namespace {

namespace rx = velmora::receiver;
namespace json = velmora::json;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "receiver_control_frame_fuzz: %s\n", what);
  std::abort();
}

// Keeps what the record last handed to the pipeline.
class DisplaySink : public rx::ReceiverMediaSink {
public:
  rx::SinkOutcome start_receiver_pipelines() override { return {}; }

  rx::SinkOutcome stop_receiver_pipelines() override { return {}; }

  void set_audio_muted(bool) override {}

  std::optional<rx::ReceiverVideoSize> read_effective_crop() override { return std::nullopt; }

  void apply_display_info(std::optional<rx::ReceiverVideoSize> info) override { shown = info; }

  void push_video_frame(std::span<const std::uint8_t>, std::uint64_t, bool) override {}

  void push_audio_frame(std::span<const std::uint8_t>, std::uint64_t, bool) override {}

  rx::SinkOutcome bind_present_target(rx::NativeWindowHandle, std::int32_t, std::int32_t) override {
    return {};
  }

  rx::SinkOutcome restart_audio_pipeline() override { return {}; }

  void set_control_link(rx::SharedReceiverSession) override {}

  std::optional<rx::ReceiverVideoSize> shown;
};

bool fits(const rx::ReceiverVideoSize& s) {
  return s.frame_width >= 1 && s.frame_height >= 1 && s.content_width >= 1 &&
         s.content_height >= 1 && s.content_x >= 0 && s.content_y >= 0 &&
         std::int64_t{s.content_x} + s.content_width <= s.frame_width &&
         std::int64_t{s.content_y} + s.content_height <= s.frame_height;
}

void check_record(const rx::ReceiverSession& session, const DisplaySink& sink) {
  const auto own = rx::receiver_own_features();
  for (const auto& name : session.negotiated_features) {
    const bool ours = std::any_of(own.begin(), own.end(), [&](rx::ReceiverFeature f) {
      return rx::receiver_feature_name(f) == name;
    });
    if (!ours || !session.phone_features.contains(name)) {
      fail("a negotiated feature is not on both sides");
    }
  }
  if (session.protocol_version > 1) {  // the receiver speaks version 1
    fail("the session's version rose above the receiver's");
  }
  if (session.text_state && session.text_state->cursor < 0) {
    fail("a negative cursor was kept");
  }
  if (session.display_info &&
      (!fits(*session.display_info) || sink.shown != session.display_info)) {
    fail("display information that does not fit was kept, or the pipeline has another");
  }
}

void check_replies(std::string_view text, const std::vector<std::string>& replies) {
  if (text.starts_with("PING|")) {
    if (replies.size() != 1 || !replies[0].starts_with("PONG|t=") ||
        replies[0].find("|pt=") == std::string::npos) {
      fail("a PING was not answered by one PONG");
    }
    return;
  }
  for (const auto& reply : replies) {
    auto value = json::parse(reply);
    if (!value || !value->is_object() || !value->contains("type") ||
        !(*value)["type"].is_string()) {
      fail("a reply is not a JSON object with a type");
    }
    if (reply.size() > rx::kMaxControlFrameLength) {
      fail("a reply does not fit one frame");
    }
  }
  if (text.starts_with("HELLO|") && replies.size() != 1) {
    fail("a HELLO was not answered once");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Every line is formatted (the debug ones too) and dropped.
  velmora::logging::install_sinks({std::make_shared<spdlog::sinks::null_sink_mt>()},
                                  spdlog::level::trace);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto session = rx::make_receiver_session();
  auto sink = std::make_shared<DisplaySink>();
  auto queue = rx::make_control_queue();
  {
    auto record = session->lock_or_abort();
    record->session_id = "tavocast_dt_1";
    rx::begin_control_connection(*record, queue.sender);
  }
  std::span<const std::uint8_t> rest(data, size);
  while (rest.size() >= rx::kControlHeaderBytes) {
    const auto header = rest.first<rx::kControlHeaderBytes>();
    const auto length = rx::control_frame_length(header);
    if (!length) {
      break;  // the connection ends
    }
    const auto written = rx::control_frame_header(*length);
    if (!std::equal(written.begin(), written.end(), header.begin())) {
      fail("a frame header does not read back as written");
    }
    rest = rest.subspan(rx::kControlHeaderBytes);
    if (rest.size() < *length) {
      break;  // the connection ends inside the text
    }
    const std::string_view text(reinterpret_cast<const char*>(rest.data()), *length);
    rest = rest.subspan(*length);
    if (!rx::describe_utf8_fault(text).empty()) {
      break;
    }
    const bool authenticated = session->lock_or_abort()->control_authenticated;
    const std::uint64_t revision = session->lock_or_abort()->text_state_revision;
    auto replies = rx::handle_control_message(text, *session, sink.get());
    if (!replies) {
      fail("the record's lock was poisoned");
    }
    check_replies(text, *replies);
    auto record = session->lock_or_abort();
    check_record(*record, *sink);
    const bool line = text.starts_with("PING|") || text.starts_with("HELLO|");
    if (!authenticated && !line && (!replies->empty() || record->text_state_revision != revision)) {
      fail("a JSON message before the HELLO had an effect");
    }
  }
  return 0;
}
