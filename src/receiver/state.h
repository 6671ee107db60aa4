// The phone receiver's one record: status, lifecycle, tasks, pipeline, session counters and the
// control-session pointer. Guarded by one poison-marking mutex, held only for short steps.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "app/poison_mutex.h"
#include "receiver/media_sink.h"
#include "receiver/receiver_flags.h"
#include "receiver/task.h"
#include "records/records/receiver_status.h"

namespace velmora::receiver {

using TaskList = app::PoisonMutex<std::vector<TaskHandle>>;
using SharedTaskList = std::shared_ptr<TaskList>;

struct ReceiverState {
  records::ReceiverStatus status = records::default_receiver_status();
  // Listeners, signaling server and the server tasks are up.
  bool running = false;
  // True while one start holds it, from beginning to end; guards nothing else. A flag, not a
  // mutex: the start is a coroutine and may end on another thread than it began.
  std::shared_ptr<std::atomic<bool>> lifecycle_lock = std::make_shared<std::atomic<bool>>(false);
  // The current start's eight tasks, in start order.
  std::vector<TaskHandle> server_tasks;
  // Per-connection tasks; a new list on every start, stop and restart.
  SharedTaskList connection_tasks = std::make_shared<TaskList>();
  ReceiverMediaSinkPtr pipeline;
  std::uint64_t session_generation = 0;
  std::optional<std::uint64_t> pipeline_started_generation;
  // Set once when the receiver registers, before anything runs; never replaced.
  SharedReceiverSession session;
  std::optional<NativeWindowHandle> video_surface_window;
};

using SharedReceiverState = std::shared_ptr<app::PoisonMutex<ReceiverState>>;

}  // namespace velmora::receiver
