// Records as the page receives them: the harness (in a network namespace of the test's own) is
// driven until it has sent each event that carries a record, and each payload's raw text is
// read off the wire and held against the record's declared field order, byte for byte where
// the values are fixed. The native sender's layout hooks answer their records the same way.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/temp_folder.h"
#include "records/json/value.h"
#include "support/mdns_daemons.h"
#include "support/netns.h"
#include "tests/cast/adapter_file.h"
#include "tests/harness/harness_process.h"

namespace velmora::ipc {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every key of the text's objects, by its path ("playback.active", "list[].id"), in text order.
std::vector<std::string> key_paths(std::string_view text) {
  std::vector<std::string> paths;
  std::vector<std::string> prefix{""};  // the path of the members of each open container
  std::string key;                      // names the value that follows it
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      std::string s;
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') {
          ++i;  // an escaped quote does not end the string
        }
        s += text[i];
      }
      const auto next = text.find_first_not_of(" \t\r\n", i + 1);
      if (next != std::string_view::npos && text[next] == ':') {
        key = s;
        paths.push_back(prefix.back() + s);
      }
    } else if (c == '{') {
      prefix.push_back(key.empty() ? prefix.back() : prefix.back() + key + ".");
      key.clear();
    } else if (c == '[') {
      prefix.push_back(prefix.back() + key + "[].");
      key.clear();
    } else if (c == '}' || c == ']') {
      prefix.pop_back();
    } else if (c == ',') {
      key.clear();
    }
  }
  return paths;
}

std::vector<std::string> with_prefix(const std::string& prefix, std::vector<std::string> keys) {
  for (auto& k : keys) {
    k = prefix + k;
  }
  return keys;
}

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::vector<std::string> kSenderState = {"session_id", "state",      "backend",
                                               "detail",     "last_error", "recoverable"};
const std::vector<std::string> kRuntimeStats = {"session_id",
                                                "phase",
                                                "backend",
                                                "audio_enabled",
                                                "width",
                                                "height",
                                                "video_fps",
                                                "audio_packet_rate",
                                                "video_bitrate_kbps",
                                                "audio_bitrate_kbps",
                                                "total_bitrate_kbps",
                                                "startup_latency_ms",
                                                "last_error"};
const std::vector<std::string> kStartupStage = {"session_id", "stage",  "status",    "backend",
                                                "summary",    "detail", "last_error"};
const std::vector<std::string> kCastStatus = joined(
    {"supported", "enabled", "phase", "deviceName", "bindIp", "protocols", "error", "playback"},
    with_prefix("playback.",
                {"active", "token", "kind", "source", "protocol", "state", "controls", "positionMs",
                 "durationMs", "volume", "muted", "hasVideo", "videoWidth", "videoHeight",
                 "videoFps"}));
const std::vector<std::string> kUploadProgress = {"file_name", "file_size", "uploaded_bytes",
                                                  "progress",  "status",    "message"};
const std::vector<std::string> kDownloadProgress = {"file_name", "file_size", "downloaded_bytes",
                                                    "progress",  "status",    "message"};
const std::vector<std::string> kIncomingRecord = {"id",
                                                  "fileName",
                                                  "fileSize",
                                                  "remotePath",
                                                  "localFilePath",
                                                  "targetDirectory",
                                                  "receivedAt",
                                                  "fromIp",
                                                  "fromDeviceId",
                                                  "fromDeviceName",
                                                  "fromDeviceType",
                                                  "targetServiceRole",
                                                  "username"};

struct Line {
  std::string event;    // empty for an answer
  std::string payload;  // the event's payload, or the whole answer, as it came
};

// The harness in a namespace of its own ("pc", joined to a second one by a veth pair, with its
// own system bus and avahi-daemon for the media library's announcement; the fixed ports are this
// test's), with the scripted cast engines on a fixture adapter, ffmpeg forced and an empty
// resource folder, so that a mirroring start ends before it starts any program.
class WireHarness {
public:
  std::string error;

  explicit WireHarness(const fs::path& data) {
    auto made = velmora::testing::make_pc_and_tv();
    if (!made) {
      error = made.error().text;
      not_permitted = made.error().not_permitted;
      return;
    }
    nets_.emplace(std::move(*made));
    if (auto joined = velmora::testing::add_veth_pair({&nets_->pc, "lan0", "10.77.0.1/24"},
                                                      {&nets_->tv, "tv0", "10.77.0.2/24"});
        !joined) {
      error = joined.error().text;
      return;
    }
    if (auto route = velmora::testing::run_ip(
            {"-n", nets_->pc.name(), "route", "add", "default", "via", "10.77.0.2"});
        !route) {
      error = route.error().text;
      return;
    }
    daemons_.emplace(nets_->pc, "lan0", "evdaemon");
    if (daemons_->failure()) {
      error = *daemons_->failure();
      return;
    }
    adapters_.write(cast::testing::adapter("wl", "wifi", "192.0.2.20"));
    process_ = std::make_unique<harness::testing::HarnessProcess>(
        std::vector<std::string>{"--stdio", "--data-dir", data.string(), "--test-hooks",
                                 "--adapters", adapters_.path(), "--resource-dir",
                                 (data / "no-resources").string()},
        (data / "stderr.txt").string(),
        std::vector<std::string>{"ip", "netns", "exec", nets_->pc.name(), "env",
                                 "QZ_WINDOWS_FFMPEG_RTSP=1",
                                 "DBUS_SYSTEM_BUS_ADDRESS=" + daemons_->bus_address()});
    if (!process_->started()) {
      error = "harness did not start";
    }
  }

  bool not_permitted = false;

  // The raw answer line of the call.
  std::string call(const std::string& cmd, const json::Value& args) {
    const int id = ++next_id_;
    process_->write_line(json::write_compact({{"id", id}, {"cmd", cmd}, {"args", args}}));
    for (;;) {
      auto line = next(60s);
      if (!line) {
        ADD_FAILURE() << "no answer to " << cmd;
        return {};
      }
      if (!line->event.empty()) {
        events_.push_back(*line);
      } else if (auto answer = json::parse(line->payload); answer && (*answer)["id"] == id) {
        return line->payload;
      }
    }
  }

  // The raw payloads of every `name` event so far, waiting until there are `count`.
  std::vector<std::string> payloads(const std::string& name, std::size_t count = 1) {
    for (;;) {
      std::vector<std::string> found;
      for (const auto& e : events_) {
        if (e.event == name) {
          found.push_back(e.payload);
        }
      }
      if (found.size() >= count) {
        return found;
      }
      auto line = next(60s);
      if (!line) {
        ADD_FAILURE() << "only " << found.size() << " " << name << " events";
        return found;
      }
      if (!line->event.empty()) {
        events_.push_back(*line);
      }
    }
  }

  // The payloads of `name` up to the first whose text holds `last`.
  std::vector<std::string> payloads_until(const std::string& name, const std::string& last) {
    for (std::size_t count = 1;; ++count) {
      auto found = payloads(name, count);
      if (found.size() < count || found.back().find(last) != std::string::npos) {
        return found;
      }
    }
  }

private:
  std::optional<Line> next(std::chrono::milliseconds limit) {
    auto text = process_->read_line(limit);
    if (!text) {
      return std::nullopt;
    }
    constexpr std::string_view kEvent = "{\"event\":\"";
    if (!text->starts_with(kEvent)) {
      return Line{{}, *text};
    }
    const auto name_end = text->find('"', kEvent.size());
    constexpr std::string_view kPayload = ",\"payload\":";
    const auto payload_at = name_end + 1 + kPayload.size();
    EXPECT_EQ(text->substr(name_end + 1, kPayload.size()), kPayload) << *text;
    return Line{text->substr(kEvent.size(), name_end - kEvent.size()),
                text->substr(payload_at, text->size() - payload_at - 1)};
  }

  std::optional<velmora::testing::PcAndTv> nets_;
  std::optional<velmora::testing::MdnsDaemons> daemons_;
  cast::testing::AdapterFile adapters_;
  std::unique_ptr<harness::testing::HarnessProcess> process_;
  std::vector<Line> events_;
  int next_id_ = 0;
};

bool succeeded(const std::string& answer) {
  return answer.find("\"ok\":true") != std::string::npos;
}

// The result's raw text of an answer line that succeeded.
std::string result_text(const std::string& answer) {
  constexpr std::string_view kOk = ",\"ok\":true,\"result\":";
  const auto at = answer.find(kOk);
  EXPECT_NE(at, std::string::npos) << answer;
  return at == std::string::npos
             ? std::string()
             : answer.substr(at + kOk.size(), answer.size() - at - kOk.size() - 1);
}

TEST(EventRecords, EveryRecordEventLeavesInItsDeclaredOrder) {
  velmora::testing::TempFolder folder;
  const fs::path data = folder.path() / "data";
  const fs::path library = folder.path() / "library";
  fs::create_directories(library / "VelmoraCast_Files");
  WireHarness h(data);
  if (h.not_permitted) {
    GTEST_SKIP() << h.error;
  }
  ASSERT_TRUE(h.error.empty()) << h.error;

  // The cast receiver's start at launch.
  for (const auto& status : h.payloads("cast-receiver-status")) {
    EXPECT_EQ(key_paths(status), kCastStatus) << status;
  }

  // An upload into the media library's inbox, and the file fetched back.
  const auto started = h.call(
      "start_media_server",
      {{"path", library.string()}, {"port", 18331}, {"username", "bob"}, {"password", "pw"}});
  ASSERT_TRUE(succeeded(started)) << started;
  const fs::path local = folder.path() / "note.txt";
  std::ofstream(local) << "twelve bytes";
  const std::string url = "http://127.0.0.1:18331/VelmoraCast_Files/note.txt";
  const auto uploaded = h.call(
      "upload_webdav_local_file",
      {{"localPath", local.string()}, {"uploadUrl", url}, {"username", "bob"}, {"password", "pw"}});
  ASSERT_TRUE(succeeded(uploaded)) << uploaded;
  auto uploads = h.payloads_until("webdav-upload-progress", "\"success\"");
  for (const auto& progress : uploads) {
    EXPECT_EQ(key_paths(progress), kUploadProgress) << progress;
  }
  EXPECT_EQ(uploads.back(), R"({"file_name":"note.txt","file_size":12,"uploaded_bytes":12,)"
                            R"("progress":100,"status":"success","message":"上传完成"})");
  auto received = h.payloads("file-transfer-incoming-received");
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(key_paths(received[0]), kIncomingRecord) << received[0];

  const auto downloaded =
      h.call("download_webdav_remote_file", {{"downloadUrl", url},
                                             {"savePath", (folder.path() / "back.txt").string()},
                                             {"expectedFileSize", 12},
                                             {"username", "bob"},
                                             {"password", "pw"}});
  ASSERT_TRUE(succeeded(downloaded)) << downloaded;
  auto downloads = h.payloads_until("webdav-download-progress", "\"success\"");
  for (const auto& progress : downloads) {
    EXPECT_EQ(key_paths(progress), kDownloadProgress) << progress;
  }
  EXPECT_EQ(downloads.back(), R"({"file_name":"back.txt","file_size":12,"downloaded_bytes":12,)"
                              R"("progress":100,"status":"success","message":"下载完成"})");

  // A mirroring start reports before it finds no media server configuration to start with.
  h.call("start_mirroring",
         {{"rtspUrl", "rtsp://127.0.0.1:8554/live/order"}, {"config", json::Value::object()}});
  auto states = h.payloads("rtsp-sender-state");
  auto stages = h.payloads("rtsp-startup-stage");
  auto stats = h.payloads("rtsp-runtime-stats");
  for (const auto& s : states) {
    EXPECT_EQ(key_paths(s), kSenderState) << s;
  }
  for (const auto& s : stages) {
    EXPECT_EQ(key_paths(s), kStartupStage) << s;
  }
  for (const auto& s : stats) {
    EXPECT_EQ(key_paths(s), kRuntimeStats) << s;
  }
  EXPECT_EQ(states.front(),
            R"({"session_id":1,"state":"preparing","backend":"windows_ffmpeg_rtsp",)"
            R"("detail":"正在准备 Windows ffmpeg RTSP sender","last_error":null,)"
            R"("recoverable":true})");
  EXPECT_EQ(stats.front(), R"({"session_id":1,"phase":"starting","backend":"windows_ffmpeg_rtsp",)"
                           R"("audio_enabled":false,"width":1920,"height":1080,"video_fps":null,)"
                           R"("audio_packet_rate":null,"video_bitrate_kbps":null,)"
                           R"("audio_bitrate_kbps":null,"total_bitrate_kbps":null,)"
                           R"("startup_latency_ms":null,"last_error":null})");

  // The layout hooks answer their records in declared order; the layout object itself is
  // built key by key and sorts.
  auto rect =
      result_text(h.call("test_native_call", {{"fn", "compute_native_fit_rect"},
                                              {"args", {"contain", 1080, 1920, 1920, 1080}}}));
  EXPECT_EQ(rect, R"({"width":608,"height":1080,"x":656,"y":0})");
  auto layout =
      result_text(h.call("test_native_call", {{"fn", "compute_fit_layout"},
                                              {"args", {"contain", 1920, 1080, 1080, 1920}}}));
  std::vector<std::string> top;
  std::vector<std::string> members;
  for (const auto& path : key_paths(layout)) {
    if (path.find('.') == std::string::npos) {
      top.push_back(path);
    } else if (path.find('.') == path.rfind('.')) {
      members.push_back(path);
    }
  }
  EXPECT_EQ(top, (std::vector<std::string>{"pipeline_fragment", "layout"})) << layout;
  EXPECT_EQ(members, (std::vector<std::string>{"layout.fit_mode", "layout.metrics",
                                               "layout.runtime", "layout.segment_kind"}))
      << layout;
}

}  // namespace
}  // namespace velmora::ipc
