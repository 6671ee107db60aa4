// The result file lies in a folder only we can enter, so nobody else can plant or swap it; it
// is read without following links and removed after each child.
#include "native_webrtc/launch/probe_runner.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/process.h"
#include "native_webrtc/log.h"
#include "records/app_paths.h"
#include "records/records/native_webrtc_probe.h"

namespace velmora::native_webrtc {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPassed = "；子进程兼容性探测通过";
constexpr const char* kAllFailed =
    "；子进程 probe 未通过，保留当前推荐路径，避免错误固化激进 fallback";

// The file only when it is a regular file of ours, not a link.
std::optional<std::string> read_result_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return std::nullopt;
  }

  struct stat st {};

  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return std::nullopt;
  }
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) {
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (n < 0) {
    return std::nullopt;
  }
  return text;
}

std::string result_file_name() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return "qz_native_webrtc_probe_" + std::to_string(::getpid()) + "_" + std::to_string(ms) +
         ".json";
}

}  // namespace

std::vector<ProbeCandidate> probe_candidates(const records::NativeWebRTCLaunchRecommendation& rec) {
  std::vector<ProbeCandidate> out;
  out.push_back(
      {rec.strategy_id, rec.capture_backend, rec.capture_api, rec.preferred_encoder_override});
  if (rec.source_kind == "display" && rec.strategy_id != "windows_gdi_fallback") {
    out.push_back({"windows_gdi_fallback", "gdi", std::nullopt, "x264enc"});
  }
  if (rec.strategy_id != "windows_wgc_fallback") {
    out.push_back({"windows_wgc_fallback", "d3d11", "wgc", "x264enc"});
  }
  return out;
}

std::expected<records::NativeWebRTCLaunchRecommendation, std::string>
run_compatibility_probe(const records::NativeWebRTCLaunchRecommendation& rec,
                        const ProbeRunnerOptions& options) {
  fs::path exe = options.executable;
  if (exe.empty()) {
    auto current = base::current_exe();
    if (!current) {
      return std::unexpected("Failed to get current exe path: " + current.error());
    }
    exe = *current;
  }
  auto dir = paths::make_private_temp_dir("qz_native_webrtc_probe_");
  if (!dir) {
    return std::unexpected("Failed to run probe process: " + dir.error());
  }

  struct RemoveDir {
    fs::path path;

    ~RemoveDir() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  } cleanup{*dir};

  const fs::path result_path = *dir / result_file_name();

  for (const auto& candidate : probe_candidates(rec)) {
    base::ProcessSpec child_spec;
    child_spec.argv = {exe.string()};
    child_spec.stdin_mode = base::Stdio::inherit;
    child_spec.env = {{"QZ_NATIVE_WEBRTC_PROBE_MODE", "1"},
                      {"QZ_NATIVE_WEBRTC_PROBE_RESULT", result_path.string()},
                      {"QZ_NATIVE_WEBRTC_PROBE_STRATEGY", candidate.strategy_id}};
    if (candidate.capture_backend) {
      child_spec.env.emplace_back("QZ_NATIVE_WEBRTC_PROBE_CAPTURE_BACKEND",
                                  *candidate.capture_backend);
    }
    if (candidate.capture_api) {
      child_spec.env.emplace_back("QZ_NATIVE_WEBRTC_PROBE_CAPTURE_API", *candidate.capture_api);
    }
    if (candidate.encoder) {
      child_spec.env.emplace_back("QZ_NATIVE_WEBRTC_PROBE_ENCODER", *candidate.encoder);
    }
    auto outcome = base::run(child_spec, options.child_timeout);
    if (!outcome) {
      return std::unexpected("Failed to run probe process: " + outcome.error());
    }
    std::optional<records::NativeWebRTCProbeResult> result;
    if (auto text = read_result_file(result_path)) {
      if (auto parsed = records::read_probe_result(*text)) {
        result = *parsed;
      }
    }
    std::error_code ec;
    fs::remove(result_path, ec);
    if (outcome->timed_out) {
      native_log()->warn("[Native WebRTC] compatibility probe {} gave no answer in time",
                         candidate.strategy_id);
    }
    if (outcome->status.code != 0 || (result && !result->success)) {
      continue;
    }
    auto answer = rec;
    answer.reason += kPassed;
    if (!result) {
      answer.strategy_id = candidate.strategy_id;
      answer.capture_backend = candidate.capture_backend;
      answer.capture_api = candidate.capture_api;
      answer.preferred_encoder_override = candidate.encoder;
      return answer;
    }
    answer.strategy_id = result->strategy_id;
    answer.capture_backend = result->capture_backend;
    answer.capture_api = result->capture_api;
    answer.preferred_encoder_override = result->preferred_encoder;
    answer.risk_level = result->strategy_id != rec.strategy_id ? "high" : rec.risk_level;
    return answer;
  }
  auto answer = rec;
  answer.reason += kAllFailed;
  answer.risk_level = "medium";
  return answer;
}

}  // namespace velmora::native_webrtc
