// The record of the current phone session that the negotiation, the control channel and the
// remote-control commands share, the feature names and sets, and the control message table.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/poison_mutex.h"
#include "receiver/media_sink.h"

namespace velmora::receiver {

// The feature names of the protocol; `any_remote` appears only in the message table.
enum class ReceiverFeature {
  video_h264,
  audio_aac,
  display_info,
  touch,
  key_nav,
  key_enter,
  text_set,
  text_ime_fallback,
  text_state,
  any_remote,
};

std::string_view receiver_feature_name(ReceiverFeature feature);

// Feature sets hold names, not enum values: a phone may declare names we do not know, and they
// take part in the intersections like any other.
using ReceiverFeatureSet = std::set<std::string>;

// The nine names a phone that declares nothing is taken to have, in protocol order.
std::span<const ReceiverFeature> default_phone_features();
// What this receiver itself supports, in protocol order.
std::span<const ReceiverFeature> receiver_own_features();

struct ReceiverFeatureChoice {
  ReceiverFeatureSet phone_features;
  ReceiverFeatureSet negotiated_features;  // phone_features ∩ the receiver's own
  std::int32_t protocol_version = 1;
};

// The phone set is `names` (duplicates collapse) or the nine defaults when absent or empty; the
// version is min(requested_version, 1).
ReceiverFeatureChoice receiver_feature_set(std::int32_t requested_version,
                                           const std::optional<std::vector<std::string>>& names);

// The names in ascending byte order, joined by ",".
std::string join_feature_names(const ReceiverFeatureSet& features);

enum class ControlDirection { pc_to_phone, phone_to_pc };

struct ControlMessageType {
  std::string_view name;
  std::span<const ReceiverFeature> features;  // carried, not consulted by dispatch
  std::uint32_t since = 1;
  ControlDirection direction = ControlDirection::phone_to_pc;
};

// The known types, in table order.
std::span<const ControlMessageType> control_message_types();

// Whole-name, byte-for-byte lookup; null for unknown names.
const ControlMessageType* control_message_type_from_name(std::string_view name);

namespace detail {
struct ControlQueueState;
struct ControlSenderToken;
}  // namespace detail

// A sending end of one control connection's outgoing queue. Copies share one end; the queue is
// closed for its reader once the last copy is gone. Sending never waits; any thread may send.
class ControlSender {
public:
  // False when the reading end is gone (the connection's writer has ended).
  bool send(std::string text) const;

  // Both are ends of the same queue.
  bool same_queue(const ControlSender& other) const { return token_ == other.token_; }

private:
  friend struct ControlQueueAccess;

  std::shared_ptr<detail::ControlSenderToken> token_;
};

struct ReceiverTextState {
  std::string text;
  std::int32_t cursor = 0;
  bool focused = true;
};

// Guarded by the session mutex, which is held only for short work and never across network
// operations. Lock order: this record, then the pipeline's display cell.
struct ReceiverSession {
  std::string touch_status_text;
  std::optional<std::string> session_id;  // the last accepted negotiation's; resets keep it
  // The address of the phone whose negotiation set `session_id` (dotted IPv4); kept by resets
  // like the id, so media and control connections from elsewhere can be refused.
  std::optional<std::string> session_peer_ip;
  std::optional<std::string> control_error;
  std::optional<std::string> control_error_operation;  // "hello", "touch" or an operation
  std::optional<ReceiverTextState> text_state;
  ReceiverFeatureSet phone_features;
  ReceiverFeatureSet negotiated_features;
  std::int32_t protocol_version = 1;
  std::optional<ControlSender> control_tx;
  std::uint64_t text_state_revision = 0;
  std::uint64_t last_touch_seq = 0;
  std::optional<ReceiverVideoSize> display_info;
  bool control_authenticated = false;
  bool phone_remote_enabled = false;
  bool phone_accessibility_enabled = false;
  bool phone_ime_enabled = false;
  bool phone_ime_selected = false;
};

// The record as the application creates it at start-up: what a reset leaves, an empty touch
// text, no session id and touch seq 0.
SharedReceiverSession make_receiver_session();

// Ends the session's control state; the caller holds the lock. The id, its peer, the touch
// text and seq stay. `sink` (may be null) has its display information cleared.
void reset_receiver_session(ReceiverSession& session, ReceiverMediaSink* sink);

// The per-connection reset when a control connection is accepted: `tx` becomes the way to the
// phone, every connection field starts afresh, the touch text reads "等待鼠标操作".
void begin_control_connection(ReceiverSession& session, ControlSender tx);

inline constexpr std::string_view kControlStateUnavailable = "控制通道状态不可用";
inline constexpr std::string_view kControlNotConnected = "手机控制通道尚未连接";
inline constexpr std::string_view kControlDisconnected = "手机控制通道已断开";

// Queues `text` for the phone on the current control connection; never waits for the network.
// Fails with one of the three texts above. Any thread.
std::expected<void, std::string> send_receiver_control_message(const SharedReceiverSession& session,
                                                               std::string text);

}  // namespace velmora::receiver
