// The program's side of the receiver library for its tests: configuration records laid out by
// the tests' own offsets, callbacks that record every command and sample, and the test entry.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/process.h"
#include "platform/ambrelink/ambrelink.h"
#include "platform/ambrelink/ambrelink_test.h"

namespace ambrelink_testing {

template <typename T>
void put(std::vector<unsigned char>& record, std::size_t offset, T value) {
  std::memcpy(record.data() + offset, &value, sizeof value);
}

template <typename T>
T get(const void* record, std::size_t offset) {
  T value{};
  std::memcpy(&value, static_cast<const char*>(record) + offset, sizeof value);
  return value;
}

inline nlohmann::json test_entry(const nlohmann::json& request) {
  std::string answer;
  std::string text = request.dump();
  ambrelink_test_control_v1(
      text.c_str(),
      [](void* user, const char* json, uint32_t size) {
        static_cast<std::string*>(user)->assign(json, size);
      },
      &answer);
  return nlohmann::json::parse(answer);
}

struct SeenTrack {
  std::int32_t id = 0;
  std::int32_t codec = 0;
  std::int32_t sample_rate = 0;
  std::int32_t channels = 0;
  std::string config;

  bool operator==(const SeenTrack&) const = default;
};

struct SeenCommand {
  std::uint64_t operation = 0;
  std::uint64_t token = 0;
  std::int32_t kind = 0;
  std::uint64_t seek_ms = 0;
  double volume = 0.0;
  bool mute = false;
  std::string url;
  std::vector<std::int32_t> track_codecs;
  std::vector<SeenTrack> tracks;
};

struct SeenSample {
  std::int32_t track = 0;
  std::int64_t timestamp = 0;
  std::string bytes;
};

// What the program's callbacks would do, reduced to records: answers per command kind
// (default 0; STOP and CLOSE answer 1 and then `stop_result` through the operation poll).
class ProgramSide {
public:
  std::map<std::int32_t, std::int32_t> answers;
  std::int32_t stop_result = 0;
  std::atomic<std::uint32_t> report_state{3};
  std::int64_t report_position = 1500;
  std::int64_t report_duration = 10'000;

  std::vector<SeenCommand> commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
  }

  std::vector<SeenSample> samples() const {
    std::lock_guard lock(mutex_);
    return samples_;
  }

  // Waits (bounded) until `count` commands arrived.
  bool wait_commands(std::size_t count) const {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::seconds(10),
                             [&] { return commands_.size() >= count; });
  }

  bool wait_samples(std::size_t count) const {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::seconds(20),
                             [&] { return samples_.size() >= count; });
  }

  void clear() {
    std::lock_guard lock(mutex_);
    commands_.clear();
    samples_.clear();
  }

  // The 80-byte callback table pointing back at this object.
  std::vector<unsigned char> callback_table() {
    std::vector<unsigned char> table(80, 0);
    put<std::uint32_t>(table, 0, 80);
    put<std::uint32_t>(table, 4, 1);
    put<std::uint64_t>(table, 8, 0x1FF);
    put<std::uint64_t>(table, 16, 13);
    put<std::uint64_t>(table, 24, 2);
    put<void*>(table, 32, this);
    put<ambrelink_command_callback>(table, 40, &ProgramSide::on_command);
    put<ambrelink_operation_result_callback>(table, 48, &ProgramSide::on_result);
    put<ambrelink_cancel_callback>(table, 56, [](void*, uint64_t) -> int32_t { return 0; });
    put<ambrelink_media_sample_callback>(table, 64, &ProgramSide::on_sample);
    put<ambrelink_playback_report_callback>(table, 72, &ProgramSide::on_report);
    return table;
  }

private:
  static int32_t on_command(void* context, const void* record) {
    auto* self = static_cast<ProgramSide*>(context);
    SeenCommand seen;
    seen.operation = get<std::uint64_t>(record, 8);
    seen.token = get<std::uint64_t>(record, 16);
    seen.kind = get<std::int32_t>(record, 24);
    seen.seek_ms = get<std::uint64_t>(record, 32);
    seen.volume = get<double>(record, 40);
    seen.mute = get<std::int32_t>(record, 48) != 0;
    std::uint32_t tracks = get<std::uint32_t>(record, 52);
    const auto* track = get<const unsigned char*>(record, 56);
    for (std::uint32_t i = 0; i < tracks; ++i) {
      const unsigned char* at = track + i * 40;
      seen.track_codecs.push_back(get<std::int32_t>(at, 4));
      SeenTrack t{get<std::int32_t>(at, 0),
                  get<std::int32_t>(at, 4),
                  get<std::int32_t>(at, 16),
                  get<std::int32_t>(at, 20),
                  {}};
      if (const char* config = get<const char*>(at, 24); config != nullptr) {
        t.config.assign(config, get<std::uint32_t>(at, 32));
      }
      seen.tracks.push_back(std::move(t));
    }
    const char* url = get<const char*>(record, 64);
    if (url != nullptr) {
      seen.url.assign(url, get<std::uint32_t>(record, 72));
    }
    std::lock_guard lock(self->mutex_);
    if (seen.kind == 1 || seen.kind == 2) {
      self->token_ = seen.token;
      self->report_state = 3;
    }
    std::int32_t answer = 0;
    if (auto it = self->answers.find(seen.kind); it != self->answers.end()) {
      answer = it->second;
    } else if (seen.kind == 11 || seen.kind == 12 || seen.kind == 2) {
      if (seen.kind != 2) {
        self->report_state = 7;  // what the stop operation leaves behind
      }
      answer = 1;
      self->pending_[seen.operation] = seen.kind == 2 ? 0 : self->stop_result;
    }
    if (seen.kind == 8) {
      self->volume_ = std::clamp(seen.volume, 0.0, 1.0);
    }
    if (seen.kind == 9) {
      self->muted_ = seen.mute ? 1 : 0;
    }
    self->commands_.push_back(std::move(seen));
    self->arrived_.notify_all();
    return answer;
  }

  static int32_t on_result(void* context, uint64_t operation) {
    auto* self = static_cast<ProgramSide*>(context);
    std::lock_guard lock(self->mutex_);
    auto it = self->pending_.find(operation);
    return it == self->pending_.end() ? 1 : it->second;
  }

  static int32_t on_sample(void* context, const void* record) {
    auto* self = static_cast<ProgramSide*>(context);
    std::this_thread::sleep_for(self->sample_delay);
    SeenSample seen;
    seen.track = get<std::int32_t>(record, 8);
    seen.timestamp = get<std::int64_t>(record, 16);
    const char* data = get<const char*>(record, 32);
    if (data != nullptr) {
      seen.bytes.assign(data, get<std::uint32_t>(record, 40));
    }
    std::lock_guard lock(self->mutex_);
    self->samples_.push_back(std::move(seen));
    self->arrived_.notify_all();
    return 0;
  }

  static int32_t on_report(void* context, void* record) {
    auto* self = static_cast<ProgramSide*>(context);
    std::lock_guard lock(self->mutex_);
    if (self->token_ == 0) {
      return 1;
    }
    auto* bytes = static_cast<unsigned char*>(record);
    std::memcpy(bytes + 8, &self->token_, 8);
    std::uint32_t state = self->report_state;
    std::memcpy(bytes + 16, &state, 4);
    std::memcpy(bytes + 24, &self->report_position, 8);
    std::memcpy(bytes + 32, &self->report_duration, 8);
    std::memcpy(bytes + 48, &self->volume_, 8);
    std::memcpy(bytes + 56, &self->muted_, 4);
    return 0;
  }

public:
  // How long each sample callback takes; set before the library sends any.
  std::chrono::milliseconds sample_delay{0};

private:
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<SeenCommand> commands_;
  std::vector<SeenSample> samples_;
  std::map<std::uint64_t, std::int32_t> pending_;
  std::uint64_t token_ = 0;
  double volume_ = 1.0;
  std::uint32_t muted_ = 0;
};

struct ConfigTexts {
  std::string name = "Living Room";
  std::string identity = "3f2b8c1e-5d4a-4e6b-9c7d-0a1b2c3d4e5f";
  std::string bind = "127.0.0.1";
  std::string secret = std::string(32, '\x5a');
};

// A 104-byte configuration record; `texts` and `table` must outlive the create call.
inline std::vector<unsigned char> config_record(const ConfigTexts& texts,
                                                std::uint32_t protocol,
                                                std::uint32_t port,
                                                std::vector<unsigned char>* table) {
  std::vector<unsigned char> config(104, 0);
  put<std::uint32_t>(config, 0, 104);
  put<std::uint32_t>(config, 4, 1);
  put<const char*>(config, 8, texts.name.c_str());
  put<const char*>(config, 16, texts.identity.c_str());
  put<const char*>(config, 24, texts.bind.c_str());
  put<std::uint32_t>(config, 32, protocol);
  put<std::uint32_t>(config, 36, port);
  put<std::uint32_t>(config, 44, table != nullptr ? 1 : 0);
  put<std::uint32_t>(config, 52, 5000);
  put<const char*>(config, 64, texts.secret.data());
  put<std::uint32_t>(config, 72, static_cast<std::uint32_t>(texts.secret.size()));
  put<const void*>(config, 80, table != nullptr ? table->data() : nullptr);
  put<std::uint32_t>(config, 88, 1920);
  put<std::uint32_t>(config, 92, 1080);
  put<std::uint32_t>(config, 96, 60);
  put<std::uint32_t>(config, 100, 30);
  return config;
}

// A new instance whose callbacks reach `program`; 0 when creation failed.
inline ambrelink_receiver_handle create_instance(ProgramSide& program,
                                                 std::uint32_t protocol,
                                                 std::uint32_t port,
                                                 const ConfigTexts& texts = {}) {
  std::vector<unsigned char> table = program.callback_table();
  auto config = config_record(texts, protocol, port, &table);
  ambrelink_receiver_handle handle = 0;
  return ambrelink_receiver_create_v1(config.data(), &handle) == 0 ? handle : 0;
}

// One request on its own connection, the answer read until the server closes.
inline std::string http_call(std::uint16_t port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return {};
  }
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char chunk[4096];
  while (true) {
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, 15'000) <= 0) {
      break;
    }
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) {
      break;
    }
    answer.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return answer;
}

inline std::string http_get(std::uint16_t port, const std::string& path) {
  return http_call(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

inline std::string soap_call(std::uint16_t port,
                             const std::string& path,
                             const std::string& service,
                             const std::string& action,
                             const std::string& arguments) {
  std::string type = "urn:schemas-upnp-org:service:" + service + ":1";
  std::string body = "<?xml version=\"1.0\"?><s:Envelope "
                     "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><u:" +
                     action + " xmlns:u=\"" + type + "\">" + arguments + "</u:" + action +
                     "></s:Body></s:Envelope>";
  return http_call(port, "POST " + path +
                             " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                             "text/xml; charset=\"utf-8\"\r\nSOAPACTION: \"" +
                             type + "#" + action + "\"\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body);
}

// `path` once gst-launch wrote it through `pipeline` (ending in a filesink to it), or empty.
inline std::filesystem::path gst_fixture(std::filesystem::path path,
                                         std::vector<std::string> pipeline) {
  velmora::base::ProcessSpec child;
  child.argv = {"gst-launch-1.0", "-q"};
  child.argv.insert(child.argv.end(), pipeline.begin(), pipeline.end());
  child.argv.push_back("location=" + path.string());
  child.stdout_mode = velmora::base::Stdio::null;
  child.stderr_mode = velmora::base::Stdio::null;
  auto finished = velmora::base::run(child, std::chrono::seconds(60));
  if (!finished || finished->status.code != 0) {
    return {};
  }
  return path;
}

// A 320x240 H.264 byte stream of `frames` pictures made by gst-launch.
inline std::filesystem::path make_h264_fixture(const std::filesystem::path& folder, int frames) {
  return gst_fixture(folder / "fixture.h264",
                     {"videotestsrc", "num-buffers=" + std::to_string(frames), "!",
                      "video/x-raw,width=320,height=240,framerate=30/1", "!", "x264enc",
                      "key-int-max=10", "!", "video/x-h264,stream-format=byte-stream", "!",
                      "filesink"});
}

// AAC in ADTS frames as uxplay's audio sink tail writes it: a tone of `buffers` buffers.
inline std::filesystem::path
make_adts_fixture(const std::filesystem::path& folder, int buffers, int rate, int channels) {
  return gst_fixture(
      folder / "fixture.aac",
      {"audiotestsrc", "num-buffers=" + std::to_string(buffers), "!",
       "audio/x-raw,rate=" + std::to_string(rate) + ",channels=" + std::to_string(channels), "!",
       "avenc_aac", "!", "aacparse", "!", "audio/mpeg,stream-format=adts", "!", "filesink"});
}

}  // namespace ambrelink_testing
