// A host with canned answers, installed as the process's host query.
#pragma once

#include <optional>
#include <string>

#include "platform/host_query/host_query.h"

namespace velmora::testing {

class FakeHost : public host_query::HostQuery {
public:
  explicit FakeHost(std::optional<std::string> gpu = std::nullopt,
                    std::optional<std::string> os = std::nullopt)
      : gpu_(std::move(gpu)), os_(std::move(os)) {}

  std::optional<std::string> os_info_text() override { return os_; }

  std::optional<std::string> gpu_info_text() override { return gpu_; }

  std::expected<std::vector<host_query::MonitorInfo>, std::string> list_monitors() override {
    return std::vector<host_query::MonitorInfo>{};
  }

  std::expected<std::string, std::string> list_processes(std::string_view) override {
    return std::string();
  }

private:
  std::optional<std::string> gpu_;
  std::optional<std::string> os_;
};

inline void install_fake_host(std::optional<std::string> gpu = std::nullopt) {
  host_query::set_host_for_testing(std::make_unique<FakeHost>(std::move(gpu)));
}

}  // namespace velmora::testing
