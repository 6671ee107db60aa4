// Reading of the --host-answers file and the host that answers from it.
#include "tests/harness/host_answers.h"

#include <fstream>
#include <optional>
#include <sstream>

#include "platform/host_query/host_query.h"
#include "records/json/value.h"

namespace velmora::harness {

namespace {

// One canned answer: absent (ask the host), or the text or null the file gave.
using Answer = std::optional<std::optional<std::string>>;

class AnsweringHost : public host_query::HostQuery {
public:
  AnsweringHost(host_query::HostQueryPtr real, Answer os, Answer gpu)
      : real_(std::move(real)), os_(std::move(os)), gpu_(std::move(gpu)) {}

  std::optional<std::string> os_info_text() override { return os_ ? *os_ : real_->os_info_text(); }

  std::optional<std::string> gpu_info_text() override {
    return gpu_ ? *gpu_ : real_->gpu_info_text();
  }

  std::expected<std::vector<host_query::MonitorInfo>, std::string> list_monitors() override {
    return real_->list_monitors();
  }

  std::uint32_t windows_build_number() override { return real_->windows_build_number(); }

  std::expected<std::string, std::string> list_processes(std::string_view image_name) override {
    return real_->list_processes(image_name);
  }

private:
  host_query::HostQueryPtr real_;
  Answer os_;
  Answer gpu_;
};

std::expected<Answer, std::string> read_answer(const json::Value& file, const char* key) {
  auto it = file.find(key);
  if (it == file.end()) {
    return Answer{};
  }
  if (it->is_null()) {
    return Answer{std::optional<std::string>{}};
  }
  if (!it->is_string()) {
    return std::unexpected(std::string(key) + " must be text or null");
  }
  return Answer{it->get<std::string>()};
}

}  // namespace

std::expected<void, std::string> install_host_answers(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::unexpected("host answers " + path + " cannot be read");
  }
  std::ostringstream text;
  text << in.rdbuf();
  json::Value file = json::Value::parse(text.str(), nullptr, false);
  if (!file.is_object()) {
    return std::unexpected("host answers " + path + " is not a JSON object");
  }
  auto os = read_answer(file, "os_info");
  auto gpu = read_answer(file, "gpu_info");
  if (!os || !gpu) {
    return std::unexpected("host answers " + path + ": " + (!os ? os.error() : gpu.error()));
  }
  host_query::set_host_for_testing(std::make_unique<AnsweringHost>(
      host_query::make_linux_host_query(), std::move(*os), std::move(*gpu)));
  return {};
}

}  // namespace velmora::harness
