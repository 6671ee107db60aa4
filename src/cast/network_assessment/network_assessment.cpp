// The probe asks the television only when the whole target is a dotted IPv4 address: any other
// text would end up in the URL's host or path.
#include "cast/network_assessment/network_assessment.h"

#include <functional>
#include <memory>
#include <utility>

#include "base/await.h"
#include "devices/network_adapters.h"
#include "http_client/http_client.h"
#include "records/json/record.h"
#include "records/json/value.h"

namespace velmora::cast {

namespace {

constexpr std::string_view kNoExit = "未识别到明确的出口网卡，按中档处理";

using Assessment = std::expected<records::CastNetworkAssessment, std::string>;

bool is_plain_ipv4(const std::string& text) {
  return text.find(':') == std::string::npos && devices::read_address(text).has_value();
}

// The first port that answers a usable "infraFreq", one request after the other.
std::optional<std::int64_t> probe_television(const std::string& target_ip,
                                             const NetworkAssessmentDeps& deps) {
  const auto url = [&](std::uint16_t port) {
    return "http://" + target_ip + ":" + std::to_string(port) + "/api/v1/p2p_capabilities";
  };
  if (deps.tv_ports.empty()) {
    return std::nullopt;
  }
  auto client = http::HttpClient::create(url(deps.tv_ports.front()), deps.probe_timeout, target_ip);
  if (!client) {
    return std::nullopt;
  }
  for (std::uint16_t port : deps.tv_ports) {
    records::OutgoingRequest request;
    request.method = "GET";
    request.url = url(port);
    auto reply = client->send(request);
    if (!reply) {
      continue;
    }
    if (auto freq = read_infra_freq(reply->body)) {
      return freq;
    }
  }
  return std::nullopt;
}

struct ExitFacts {
  devices::WifiSignal signal;
  std::optional<std::string> band;
};

// Signal by the adapter's name, then its id; the band the same way, for Wi-Fi only.
ExitFacts read_exit(host_query::NetworkQuery& query, const records::NetworkAdapterInfo& adapter) {
  ExitFacts facts{.signal = devices::wifi_info_for_adapter(query, adapter), .band = std::nullopt};
  if (adapter.type == "wifi") {
    facts.band = devices::detect_wifi_band(query, adapter.name);
    if (!facts.band) {
      facts.band = devices::detect_wifi_band(query, adapter.id);
    }
  }
  return facts;
}

}  // namespace

std::optional<std::int64_t> read_infra_freq(std::string_view body) {
  auto value = json::parse(body);
  if (!value || !value->is_object()) {
    return std::nullopt;
  }
  auto found = value->find("infraFreq");
  if (found == value->end()) {
    return std::nullopt;
  }
  // The record reader's integer rule: a fraction, an exponent or a value out of range fails.
  auto freq = json::from_value<std::int64_t>(*found);
  if (!freq) {
    return std::nullopt;
  }
  return *freq;
}

boost::asio::awaitable<Assessment> assess_cast_network(std::optional<std::string> target_ip,
                                                       NetworkAssessmentDeps deps) {
  auto local_ip = devices::get_local_ip(deps.path);
  if (!local_ip) {
    co_return std::unexpected(std::move(local_ip.error()));
  }
  auto listed = co_await devices::get_network_adapters(*deps.blocking, *deps.network);
  auto adapters = devices::sort_by_kind(listed ? std::move(*listed)
                                               : std::vector<records::NetworkAdapterInfo>{});

  std::optional<std::int64_t> tv_infra_freq;
  if (target_ip && is_plain_ipv4(*target_ip)) {
    std::function<std::optional<std::int64_t>()> probe = [ip = *target_ip, deps] {
      return probe_television(ip, deps);
    };
    // Named, not temporaries of the co_await expression: GCC 12 destroys those twice.
    auto task = base::run_blocking<std::optional<std::int64_t>>(*deps.blocking, std::move(probe));
    tv_infra_freq = co_await std::move(task);
  }

  const auto chosen = devices::find_adapter_for_ip(adapters, target_ip);
  if (!chosen) {
    co_return records::CastNetworkAssessment{
        .adapter_type = "unknown",
        .adapter_name = "unknown",
        .local_ip = std::move(*local_ip),
        .network_tier = "medium",
        .signal_percent = std::nullopt,
        .wifi_band = std::nullopt,
        .tv_infra_freq = tv_infra_freq,
        .reason = std::string(kNoExit),
    };
  }
  std::function<ExitFacts()> read = [query = deps.network, adapter = *chosen] {
    return read_exit(*query, adapter);
  };
  auto read_task = base::run_blocking<ExitFacts>(*deps.blocking, std::move(read));
  const ExitFacts facts = co_await std::move(read_task);
  auto grade =
      devices::describe_network_exit(*chosen, facts.signal.known, facts.signal.percent, facts.band);
  co_return records::CastNetworkAssessment{
      .adapter_type = chosen->type,
      .adapter_name = chosen->name,
      .local_ip = chosen->ip,
      .network_tier = std::move(grade.tier),
      .signal_percent =
          facts.signal.known ? std::optional<std::uint8_t>(facts.signal.percent) : std::nullopt,
      .wifi_band = facts.band,
      .tv_infra_freq = tv_infra_freq,
      .reason = std::move(grade.description),
  };
}

void register_network_assessment_commands(commands::CommandRegistry& registry,
                                          NetworkAssessmentDeps deps) {
  registry.async("assess_cast_network", [deps](std::optional<std::string> target_ip) {
    return assess_cast_network(std::move(target_ip), deps);
  });
}

}  // namespace velmora::cast
