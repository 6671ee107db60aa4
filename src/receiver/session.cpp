// The session record's resets, the feature sets and the control message table.
#include "receiver/session.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>

namespace velmora::receiver {

namespace {

using F = ReceiverFeature;

constexpr std::array kDefaultPhoneFeatures{F::video_h264, F::audio_aac,         F::display_info,
                                           F::touch,      F::key_nav,           F::key_enter,
                                           F::text_set,   F::text_ime_fallback, F::text_state};

constexpr std::array kReceiverOwnFeatures{F::video_h264, F::audio_aac, F::touch,
                                          F::key_nav,    F::key_enter, F::text_set};

constexpr std::array kAnyRemote{F::any_remote};
constexpr std::array kTouch{F::touch};
constexpr std::array kKeys{F::key_nav, F::key_enter};
constexpr std::array kTextSet{F::text_set};
constexpr std::array kTextState{F::text_state};
constexpr std::array kDisplayInfo{F::display_info};

using D = ControlDirection;

constexpr std::array kControlMessageTypes{
    ControlMessageType{"control_enable", kAnyRemote, 1, D::pc_to_phone},
    ControlMessageType{"touch", kTouch, 1, D::pc_to_phone},
    ControlMessageType{"key", kKeys, 1, D::pc_to_phone},
    ControlMessageType{"text", kTextSet, 1, D::pc_to_phone},
    ControlMessageType{"status_request", {}, 1, D::pc_to_phone},
    ControlMessageType{"control_status", {}, 1, D::phone_to_pc},
    ControlMessageType{"control_ack", {}, 1, D::phone_to_pc},
    ControlMessageType{"touch_result", kTouch, 1, D::phone_to_pc},
    ControlMessageType{"text_state", kTextState, 1, D::phone_to_pc},
    ControlMessageType{"display_info", kDisplayInfo, 1, D::phone_to_pc},
};

ReceiverFeatureSet names_of(std::span<const ReceiverFeature> features) {
  ReceiverFeatureSet names;
  for (auto feature : features) {
    names.emplace(receiver_feature_name(feature));
  }
  return names;
}

void apply_feature_choice(ReceiverSession& session, ReceiverFeatureChoice choice) {
  session.phone_features = std::move(choice.phone_features);
  session.negotiated_features = std::move(choice.negotiated_features);
  session.protocol_version = choice.protocol_version;
}

// The connection fields that a reset and a control accept both start afresh.
void clear_connection_fields(ReceiverSession& session) {
  session.control_authenticated = false;
  session.phone_remote_enabled = false;
  apply_feature_choice(session, receiver_feature_set(1, std::nullopt));
  session.phone_accessibility_enabled = false;
  session.phone_ime_enabled = false;
  session.phone_ime_selected = false;
  session.control_error.reset();
  session.control_error_operation.reset();
  session.text_state.reset();
  session.display_info.reset();
  ++session.text_state_revision;
}

}  // namespace

std::string_view receiver_feature_name(ReceiverFeature feature) {
  switch (feature) {
  case F::video_h264:
    return "video_h264";
  case F::audio_aac:
    return "audio_aac";
  case F::display_info:
    return "display_info";
  case F::touch:
    return "touch";
  case F::key_nav:
    return "key_nav";
  case F::key_enter:
    return "key_enter";
  case F::text_set:
    return "text_set";
  case F::text_ime_fallback:
    return "text_ime_fallback";
  case F::text_state:
    return "text_state";
  case F::any_remote:
    return "any_remote";
  }
  return {};
}

std::span<const ReceiverFeature> default_phone_features() {
  return kDefaultPhoneFeatures;
}

std::span<const ReceiverFeature> receiver_own_features() {
  return kReceiverOwnFeatures;
}

ReceiverFeatureChoice receiver_feature_set(std::int32_t requested_version,
                                           const std::optional<std::vector<std::string>>& names) {
  ReceiverFeatureChoice choice;
  if (names && !names->empty()) {
    choice.phone_features = {names->begin(), names->end()};
  } else {
    choice.phone_features = names_of(kDefaultPhoneFeatures);
  }
  auto own = names_of(kReceiverOwnFeatures);
  std::ranges::set_intersection(
      choice.phone_features, own,
      std::inserter(choice.negotiated_features, choice.negotiated_features.end()));
  choice.protocol_version = std::min(requested_version, 1);
  return choice;
}

std::string join_feature_names(const ReceiverFeatureSet& features) {
  // std::set<std::string> orders by char_traits<char>, which compares bytes as unsigned.
  std::string joined;
  for (const auto& name : features) {
    if (!joined.empty()) {
      joined += ',';
    }
    joined += name;
  }
  return joined;
}

std::span<const ControlMessageType> control_message_types() {
  return kControlMessageTypes;
}

const ControlMessageType* control_message_type_from_name(std::string_view name) {
  for (const auto& entry : kControlMessageTypes) {
    if (entry.name == name) {
      return &entry;
    }
  }
  return nullptr;
}

SharedReceiverSession make_receiver_session() {
  auto shared = std::make_shared<app::PoisonMutex<ReceiverSession>>();
  auto session = shared->lock_or_abort();
  reset_receiver_session(*session, nullptr);
  return shared;
}

void reset_receiver_session(ReceiverSession& session, ReceiverMediaSink* sink) {
  session.control_tx.reset();
  clear_connection_fields(session);
  if (sink != nullptr) {
    sink->apply_display_info(std::nullopt);
  }
}

void begin_control_connection(ReceiverSession& session, ControlSender tx) {
  session.control_tx = std::move(tx);
  clear_connection_fields(session);
  session.last_touch_seq = 0;
  session.touch_status_text = "等待鼠标操作";
}

std::expected<void, std::string> send_receiver_control_message(const SharedReceiverSession& session,
                                                               std::string text) {
  std::optional<ControlSender> tx;
  {
    auto guard = session->lock();
    if (!guard) {
      return std::unexpected(std::string(kControlStateUnavailable));
    }
    tx = (*guard)->control_tx;
  }
  if (!tx) {
    return std::unexpected(std::string(kControlNotConnected));
  }
  if (!tx->send(std::move(text))) {
    return std::unexpected(std::string(kControlDisconnected));
  }
  return {};
}

}  // namespace velmora::receiver
