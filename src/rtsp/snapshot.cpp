// The RTSP debug snapshot: histories copied one lock at a time, merged, and written with the
// media server's view of the session's stream.
#include "rtsp/snapshot.h"

#include <algorithm>
#include <ctime>
#include <map>
#include <tuple>
#include <utility>

#include "app/managed_states.h"
#include "base/os_error.h"
#include "base/utf8.h"
#include "diagnostics/time_format.h"
#include "logging/logging.h"
#include "records/app_paths.h"
#include "records/json/record.h"
#include "rtsp/media_server.h"
#include "rtsp/rtsp_address.h"
#include "rtsp/sender_events.h"

namespace velmora::rtsp {

struct RtspDebugSnapshot {
  std::string generated_at;
  std::optional<std::uint64_t> active_session_id;
  std::optional<std::string> last_sender_backend;
  std::optional<records::RtspSenderState> current_sender_state;
  std::optional<records::RtspRuntimeStats> current_runtime_stats;
  std::vector<records::RtspStartupStage> startup_stages;
  std::vector<records::RtspSenderState> recent_sender_states;
  std::vector<records::RtspRuntimeStats> recent_runtime_stats;
  std::vector<std::string> recent_logs;
  std::optional<MediaServerObservation> mediamtx_observation;
};

}  // namespace velmora::rtsp

VELMORA_JSON_RECORD(velmora::rtsp::RtspDebugSnapshot,
                    field("generated_at", &R::generated_at),
                    field("active_session_id", &R::active_session_id),
                    field("last_sender_backend", &R::last_sender_backend),
                    field("current_sender_state", &R::current_sender_state),
                    field("current_runtime_stats", &R::current_runtime_stats),
                    field("startup_stages", &R::startup_stages),
                    field("recent_sender_states", &R::recent_sender_states),
                    field("recent_runtime_stats", &R::recent_runtime_stats),
                    field("recent_logs", &R::recent_logs),
                    field("mediamtx_observation", &R::mediamtx_observation));

namespace velmora::rtsp {

namespace {

constexpr std::string_view kRtspLogTarget = "velmoracast_desktop::rtsp";

// A later text replaces an absent one, or a present one that is shorter in bytes.
void keep_longer(std::optional<std::string>& kept, const std::optional<std::string>& later) {
  if (later && (!kept || kept->size() < later->size())) {
    kept = later;
  }
}

template <class T>
void take_present(std::optional<T>& kept, const std::optional<T>& later) {
  if (later) {
    kept = later;
  }
}

// Groups by `key`, first-seen order; `merge` folds each later record into the first.
template <class T, class Key, class Merge>
std::vector<T> compact_by(std::vector<T> records, Key key, Merge merge) {
  std::vector<T> out;
  std::map<decltype(key(records.front())), std::size_t> index;
  for (auto& record : records) {
    auto k = key(record);
    auto found = index.find(k);
    if (found == index.end()) {
      index.emplace(std::move(k), out.size());
      out.push_back(std::move(record));
    } else {
      merge(out[found->second], record);
    }
  }
  return out;
}

template <class T>
std::expected<T, std::string> copy_of(app::PoisonMutex<T>& slot) {
  auto guard = slot.lock();
  if (!guard) {
    return std::unexpected(guard.error());
  }
  return **guard;
}

template <class T>
std::optional<std::uint64_t> largest_session(const std::vector<T>& records) {
  std::optional<std::uint64_t> best;
  for (const auto& r : records) {
    if (r.session_id != 0 && (!best || r.session_id > *best)) {
      best = r.session_id;
    }
  }
  return best;
}

// The last record of the session, else the last record.
template <class T>
std::optional<T> current_of(const std::vector<T>& records, std::optional<std::uint64_t> session) {
  if (session) {
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
      if (it->session_id == *session) {
        return *it;
      }
    }
  }
  if (records.empty()) {
    return std::nullopt;
  }
  return records.back();
}

std::optional<std::string> active_stream_path(const std::vector<records::RtspStartupStage>& stages,
                                              const std::vector<std::string>& logs) {
  for (auto it = stages.rbegin(); it != stages.rend(); ++it) {
    if (it->stage == "publish") {
      if (it->detail) {
        if (auto path = rtsp_stream_path(*it->detail)) {
          return path;
        }
      }
      break;  // the last publish stage decides, else the log lines do
    }
  }
  for (auto it = logs.rbegin(); it != logs.rend(); ++it) {
    const auto at = it->find("url=");
    if (at == std::string::npos) {
      continue;
    }
    const std::string_view rest = std::string_view(*it).substr(at + 4);
    if (auto path = rtsp_stream_path(base::trim_unicode_space(rest))) {
      return path;
    }
  }
  return std::nullopt;
}

std::string local_stamp(std::chrono::system_clock::time_point at) {
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm local{};
  ::localtime_r(&t, &local);
  char text[32] = {};
  std::strftime(text, sizeof text, "%Y%m%d_%H%M%S", &local);
  return text;
}

}  // namespace

std::vector<records::RtspSenderState>
compact_sender_states(std::vector<records::RtspSenderState> states) {
  return compact_by(
      std::move(states),
      [](const records::RtspSenderState& s) {
        return std::make_tuple(s.session_id, s.state, s.backend);
      },
      [](records::RtspSenderState& kept, const records::RtspSenderState& later) {
        kept.recoverable = later.recoverable;
        keep_longer(kept.detail, later.detail);
        keep_longer(kept.last_error, later.last_error);
      });
}

std::vector<records::RtspRuntimeStats>
compact_runtime_stats(std::vector<records::RtspRuntimeStats> stats) {
  return compact_by(
      std::move(stats),
      [](const records::RtspRuntimeStats& s) {
        return std::make_tuple(s.session_id, s.phase, s.backend);
      },
      [](records::RtspRuntimeStats& kept, const records::RtspRuntimeStats& later) {
        kept.audio_enabled = later.audio_enabled;
        take_present(kept.video_fps, later.video_fps);
        take_present(kept.audio_packet_rate, later.audio_packet_rate);
        take_present(kept.video_bitrate_kbps, later.video_bitrate_kbps);
        take_present(kept.audio_bitrate_kbps, later.audio_bitrate_kbps);
        take_present(kept.total_bitrate_kbps, later.total_bitrate_kbps);
        take_present(kept.startup_latency_ms, later.startup_latency_ms);
        take_present(kept.width, later.width);
        take_present(kept.height, later.height);
        keep_longer(kept.last_error, later.last_error);
      });
}

std::vector<records::RtspStartupStage>
compact_startup_stages(std::vector<records::RtspStartupStage> stages) {
  return compact_by(
      std::move(stages),
      [](const records::RtspStartupStage& s) {
        return std::make_tuple(s.session_id, s.stage, s.backend);
      },
      [](records::RtspStartupStage& kept, const records::RtspStartupStage& later) {
        kept.status = later.status;
        kept.summary = later.summary;
        keep_longer(kept.detail, later.detail);
        keep_longer(kept.last_error, later.last_error);
      });
}

SnapshotSources default_snapshot_sources(const RtspHost& host) {
  MediaServerApi api = media_server_api(host);
  return {.observe =
              [api](const std::optional<std::string>& path) {
                return collect_media_server_observation(
                    api, path ? std::optional<std::string_view>(*path) : std::nullopt);
              },
          .now =
              [] {
                return std::chrono::system_clock::now();
              }};
}

std::expected<std::string, std::string> render_rtsp_debug_snapshot(const RtspHost& host,
                                                                   const SnapshotSources& sources) {
  app::StreamingState& state = *host.state;
  // One lock at a time, each only for its copy.
  auto histories = copy_rtsp_histories(state);
  if (!histories) {
    return std::unexpected(histories.error());
  }
  auto backend = copy_of(state.last_sender_backend);
  if (!backend) {
    return std::unexpected(backend.error());
  }
  RtspDebugSnapshot snapshot;
  snapshot.recent_sender_states = compact_sender_states(std::move(histories->sender_states));
  snapshot.recent_runtime_stats = compact_runtime_stats(std::move(histories->runtime_stats));
  auto stages = compact_startup_stages(std::move(histories->startup_stages));

  std::optional<std::uint64_t> active;
  if (const auto counter = state.session_counter.load(); counter != 0) {
    active = counter;
  } else if (auto s = largest_session(snapshot.recent_sender_states)) {
    active = s;
  } else if (auto r = largest_session(snapshot.recent_runtime_stats)) {
    active = r;
  } else {
    active = largest_session(stages);
  }
  if (active) {
    std::erase_if(stages, [&](const records::RtspStartupStage& s) {
      return s.session_id != *active && s.session_id != 0;
    });
  }
  snapshot.startup_stages = std::move(stages);
  const auto path = active_stream_path(snapshot.startup_stages, histories->logs);

  snapshot.generated_at = diagnostics::format_rfc3339(sources.now(), 0);
  snapshot.active_session_id = active;
  snapshot.last_sender_backend = std::move(*backend);
  snapshot.current_sender_state = current_of(snapshot.recent_sender_states, active);
  snapshot.current_runtime_stats = current_of(snapshot.recent_runtime_stats, active);
  snapshot.recent_logs = std::move(histories->logs);
  // No lock is held while the media server answers.
  snapshot.mediamtx_observation = sources.observe(path);
  return json::to_pretty(snapshot);
}

std::expected<void, std::string> build_rtsp_debug_snapshot(const RtspHost& host,
                                                           const std::filesystem::path& path,
                                                           const SnapshotSources& sources) {
  auto text = render_rtsp_debug_snapshot(host, sources);
  if (!text) {
    return std::unexpected(text.error());
  }
  if (auto written = paths::write_private_file(path, *text); !written) {
    return std::unexpected("Failed to write RTSP debug snapshot " + base::path_text(path) + ": " +
                           written.error());
  }
  return {};
}

std::expected<void, std::string> build_rtsp_debug_snapshot(const RtspHost& host,
                                                           const std::filesystem::path& path) {
  return build_rtsp_debug_snapshot(host, path, default_snapshot_sources(host));
}

void export_rtsp_debug_snapshot(const RtspHost& host, const SnapshotSources& sources) {
  auto logger = logging::get(kRtspLogTarget);
  auto dir = host.paths.log_dir ? host.paths.log_dir() : PathResult(std::unexpected(""));
  if (!dir) {
    logger->info("[RTSP] skip auto-export: app_log_dir unavailable");
    return;
  }
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  if (ec) {
    logger->info("[RTSP] skip auto-export: failed to create log dir {}: {}", base::path_text(*dir),
                 base::os_error_text(ec));
    return;
  }
  const auto latest = *dir / kLatestSnapshotFile;
  if (auto done = build_rtsp_debug_snapshot(host, latest, sources)) {
    logger->info("[RTSP] auto-exported latest debug snapshot to {}", base::path_text(latest));
  } else {
    logger->info("[RTSP] failed to auto-export latest debug snapshot: {}", done.error());
  }
  const auto stamped = *dir / ("rtsp_debug_snapshot_" + local_stamp(sources.now()) + ".json");
  if (auto done = build_rtsp_debug_snapshot(host, stamped, sources)) {
    logger->info("[RTSP] auto-exported timestamped debug snapshot to {}", base::path_text(stamped));
  } else {
    logger->info("[RTSP] failed to auto-export timestamped debug snapshot: {}", done.error());
  }
}

void export_rtsp_debug_snapshot(const RtspHost& host) {
  export_rtsp_debug_snapshot(host, default_snapshot_sources(host));
}

}  // namespace velmora::rtsp
