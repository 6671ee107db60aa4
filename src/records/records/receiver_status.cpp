// Writers and log texts of the receiver and cast status records.
#include "records/records/receiver_status.h"

namespace velmora::records {

std::string_view cast_instance_kind_log_text(CastInstanceKind kind) {
  return kind == CastInstanceKind::airplay ? "AirPlay" : "Dlna";
}

std::string ReceiverStatus::serialize() const {
  return json::to_compact(*this);
}

ReceiverStatus default_receiver_status() {
  return ReceiverStatus{};
}

std::string encode_receiver_status(ReceiverStatus status) {
  return status.serialize();
}

}  // namespace velmora::records
