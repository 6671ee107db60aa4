// The status event and its tray line.
#include "receiver/status.h"

namespace velmora::receiver {

json::Value receiver_status_value(const records::ReceiverStatus& status) {
  // Declared key order, not the value's sorted one.
  return json::raw_json(status.serialize());
}

void emit_receiver_status(const StatusPublisher& publisher, const records::ReceiverStatus& status) {
  if (publisher.set_tray_text) {
    publisher.set_tray_text(status.label);
  }
  if (publisher.emit) {
    publisher.emit(kReceiverStatusEvent, receiver_status_value(status));
  }
}

}  // namespace velmora::receiver
