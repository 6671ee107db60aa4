// The thirteen long-lived states of the back end, created once at start-up in this order and
// handed out by reference until the process ends. Each changing part sits behind its own lock.
//
// Fields of states whose subsystem is not built yet are the ones the shell itself touches; their
// owners extend them when they land.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/poison_mutex.h"
#include "base/process.h"
#include "platform/shell/shell.h"
#include "receiver/state.h"
#include "records/json/value.h"
#include "records/records/local_server.h"
#include "records/records/receiver_status.h"
#include "records/records/rtsp_events.h"

namespace velmora::native_webrtc {
struct NativeWebRTCState;
}  // namespace velmora::native_webrtc

namespace velmora::direct_stream {
class DirectPipeline;
}  // namespace velmora::direct_stream

namespace velmora::mdns {
class Responder;
}  // namespace velmora::mdns

namespace velmora::discovery {
class TaskDone;
}  // namespace velmora::discovery

namespace velmora::webdav {
class StopSender;
}  // namespace velmora::webdav

// The RTSP road's running parts, defined with the road (src/rtsp/); the slots hold them as
// shared pointers so that this header needs only their names. Releasing one ends what it runs.
namespace velmora::cast {
class CastBackend;
class StableDlnaFront;
}  // namespace velmora::cast

namespace velmora::rtsp {
class ChildProgram;
class WindowsGstreamerRtspPublisher;
class LoopbackAudioBridge;
}  // namespace velmora::rtsp

namespace velmora::app {

using records::MediaServerConfig;
using records::ReceiverStatus;

// The tray and the entries other areas update later. The shell addresses entries by id, so the
// record keeps ids; updates go through `shell` on the main thread.
struct TrayMenuHandles {
  shell::Shell* shell = nullptr;
  std::string tray_id;
  shell::Image icon;
  shell::Image grey_icon;
  std::string toggle_media;
  std::string pontiro_status;
  std::string media_addr_label;
  std::string media_addr_value;
  std::string settings;
  std::string open_folder;
  std::string autostart;
  std::string mirror;
};

// A running server or session owned by a subsystem not linked here; opaque to the shell.
using OpaqueHandle = std::shared_ptr<void>;

struct MediaServerState {
  PoisonMutex<std::optional<MediaServerConfig>> settings;
  // Non-null: running. The stop handles of the serve task and of the UDP responder (each a
  // webdav::StopSender, set by the media library alone); dropping one stops its task as well.
  PoisonMutex<OpaqueHandle> server;
  PoisonMutex<OpaqueHandle> discovery_stop;
  PoisonMutex<std::shared_ptr<mdns::Responder>> mdns_daemon;
  PoisonMutex<std::optional<json::Value>> service_info;
  PoisonMutex<std::optional<TrayMenuHandles>> tray;
};

// The file-transfer server's tasks and their one-shot stop handles; each field is locked on
// its own for one short step. Running: `server` holds the stop handle and `service_info` a
// value.
struct TransferServerState {
  PoisonMutex<std::shared_ptr<mdns::Responder>> mdns_daemon;
  PoisonMutex<std::shared_ptr<discovery::TaskDone>> server_task;
  PoisonMutex<std::shared_ptr<discovery::TaskDone>> discovery_task;
  PoisonMutex<std::shared_ptr<webdav::StopSender>> server;  // the serve task's stop handle
  PoisonMutex<std::shared_ptr<webdav::StopSender>> discovery_stop;
  PoisonMutex<std::optional<json::Value>> service_info;  // TransferServiceInfo
};

// A direct channel loop's running flag, shared with the loop, which ends once it reads false.
using ChannelRunningFlag = std::shared_ptr<PoisonMutex<bool>>;

// One running channel of the direct session: its name ("video", "audio" or "control") and the
// flag that stops its loop.
struct ChannelLoopEntry {
  std::string name;
  ChannelRunningFlag running;
};

// The direct session's pipeline is defined with the direct stream, which alone creates, stops
// and releases it; a shared pointer so that this header needs only its name.
using DirectPipelinePtr = std::shared_ptr<direct_stream::DirectPipeline>;

using ChildProgramPtr = std::shared_ptr<rtsp::ChildProgram>;
// Shared with the sender that started ffmpeg, which may look at it while it runs.
using SharedChildSlot = std::shared_ptr<PoisonMutex<ChildProgramPtr>>;

inline constexpr std::size_t kRtspHistoryLimit = 256;

// The RTSP mirroring machinery's one record: what runs (children, publisher, audio bridge, the
// direct session), the session counter and four bounded histories of what the senders reported.
// Each slot has its own lock; no user holds two at once.
struct StreamingState {
  SharedChildSlot ffmpeg_child = std::make_shared<PoisonMutex<ChildProgramPtr>>();
  PoisonMutex<ChildProgramPtr> media_server_child;
  // Storing a new publisher releases, and so stops, the old one.
  PoisonMutex<std::shared_ptr<rtsp::WindowsGstreamerRtspPublisher>> gstreamer_publisher;
  PoisonMutex<std::shared_ptr<rtsp::LoopbackAudioBridge>> audio_bridge;
  // The registered direct session, in start order; each lock is taken on its own.
  PoisonMutex<std::vector<ChannelLoopEntry>> direct_channel_loops;
  PoisonMutex<DirectPipelinePtr> direct_pipeline;
  PoisonMutex<std::optional<std::string>> last_sender_backend;
  // The last session handed out; the next is one more (the first is 1, 0 means none).
  std::atomic<std::uint64_t> session_counter{0};
  PoisonMutex<std::vector<std::string>> recent_logs;
  PoisonMutex<std::vector<records::RtspSenderState>> recent_sender_states;
  PoisonMutex<std::vector<records::RtspRuntimeStats>> recent_runtime_stats;
  PoisonMutex<std::vector<records::RtspStartupStage>> recent_startup_stages;
  // Claimed by compare-and-swap for one mirroring start; a start that finds it set is ignored.
  std::atomic<bool> start_in_progress{false};
  // Nothing sets it yet: when set, a start goes straight to the ffmpeg sender.
  std::atomic<bool> gstreamer_runtime_breaker{false};
};

// The native sender's state is defined with the sender (src/native_webrtc/state.h), which
// creates it when it registers; null in a back end without that feature.
using NativeWebRTCStatePtr = std::shared_ptr<native_webrtc::NativeWebRTCState>;

// At most one adb screen recording for the whole application, whatever the device; the
// process handle is the only way it is killed and reaped.
struct ScreenRecordState {
  PoisonMutex<std::optional<base::Process>> recording;
};

using RunningFlag = std::shared_ptr<std::atomic<bool>>;

struct FrameTickState {
  // The flag of the task started last; the task holds a second reference.
  PoisonMutex<RunningFlag> running{std::make_shared<std::atomic<bool>>(false)};
};

// The running transfer's cancel flag: installed fresh when it starts, removed when it ends;
// the cancel commands only set the one that is there.
using TransferCancelSlot = PoisonMutex<std::optional<std::shared_ptr<std::atomic<bool>>>>;

struct FeedbackLogUploadState {
  TransferCancelSlot cancel_flag;
};

struct WebdavUploadState {
  TransferCancelSlot cancel_flag;
};

struct WebdavDownloadState {
  TransferCancelSlot cancel_flag;
};

// The sending end of a running transcoding's cancel channel: one signal, never waits.
using TranscodeCancelSender = std::function<void()>;

struct TranscodeTaskEntry {
  std::string id;
  // Taken out by the first cancel; the entry itself outlives its task.
  std::optional<TranscodeCancelSender> cancel;
};

struct TranscodeState {
  PoisonMutex<std::map<std::string, TranscodeTaskEntry>> tasks;  // by identifier
};

// The application's own mDNS record and its manifest server. Dropping the stop signal's last
// reference stops the server.
struct VelmoraServiceState {
  PoisonMutex<std::optional<std::string>> registered_fullname;
  PoisonMutex<std::shared_ptr<mdns::Responder>> mdns_responder;
  PoisonMutex<OpaqueHandle> manifest_stop_signal;
  PoisonMutex<std::optional<std::uint16_t>> manifest_port;
};

// The cast receiver's close notification, called with true when the user closes the window.
using CastCloseNotification = std::shared_ptr<std::function<void(bool)>>;

// The cast receiver's settings and running parts. Each field is locked on its own, only to read
// or replace it; the engine and the front are used through a second shared reference taken under
// the lock, never while it is held.
struct CastState {
  PoisonMutex<std::optional<std::string>> bind_ip;     // the address the engine is bound to
  PoisonMutex<std::optional<std::string>> adapter_id;  // the user's adapter; none: automatic
  PoisonMutex<std::string> quality{std::string("1080p")};
  PoisonMutex<std::shared_ptr<cast::StableDlnaFront>> stable_dlna;  // null: no front
  PoisonMutex<std::shared_ptr<cast::CastBackend>> backend;          // null: no engine runs
  PoisonMutex<std::uint32_t> fps{30u};
  std::atomic<bool> enabled{true};
  std::atomic<bool> starting{false};
  // Set once by compare-and-set: each task is spawned at most once per process.
  std::atomic<bool> bind_ip_watch_started{false};
  std::atomic<bool> event_loop_started{false};
  // Stored while an AirPlay or DLNA cast is shown in the receiver window.
  PoisonMutex<CastCloseNotification> close_notification;
};

using SharedReceiverState = receiver::SharedReceiverState;

// The phone receiver's record is defined with the receiver (src/receiver/state.h); its session
// pointer is set when the receiver registers.
struct ReceiverState {
  SharedReceiverState shared = std::make_shared<PoisonMutex<receiver::ReceiverState>>();
};

// Owner of the thirteen states; members are declared in registration order.
class AppStates {
public:
  AppStates() = default;
  AppStates(const AppStates&) = delete;
  AppStates& operator=(const AppStates&) = delete;

  MediaServerState media_server;
  TransferServerState transfer_server;
  StreamingState streaming;
  NativeWebRTCStatePtr native_webrtc;
  ScreenRecordState screen_record;
  FrameTickState frame_tick;
  FeedbackLogUploadState feedback_log_upload;
  WebdavUploadState webdav_upload;
  WebdavDownloadState webdav_download;
  TranscodeState transcode;
  VelmoraServiceState velmora_service;
  CastState cast;
  ReceiverState receiver;
};

// The registration order, by type name.
const std::vector<std::string>& managed_state_names();

}  // namespace velmora::app
