// Each step's rule reads the query's text as adb's shell tools print it; the order of the steps
// and their fallbacks is fixed, so the count of adb runs is 20 to 28.
#include "devices/device_details.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <utility>

#include "base/utf8.h"

namespace velmora::devices {

namespace {

using Query = std::expected<std::string, std::string>;

std::string_view trim(std::string_view text) {
  return base::trim_unicode_space(text);
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool contains(std::string_view text, std::string_view needle) {
  return text.find(needle) != std::string_view::npos;
}

// Split at line feeds, a carriage return before one dropped, no piece after a final one.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto nl = text.find('\n', pos);
    auto line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    out.push_back(line);
    if (nl == std::string_view::npos) {
      break;
    }
    pos = nl + 1;
  }
  return out;
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::vector<std::string_view> fields_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && is_blank(text[pos])) {
      ++pos;
    }
    std::size_t end = pos;
    while (end < text.size() && !is_blank(text[end])) {
      ++end;
    }
    if (end > pos) {
      out.push_back(text.substr(pos, end - pos));
    }
    pos = end;
  }
  return out;
}

// The text between the first `sep` and the next one (or the end).
std::optional<std::string_view> piece_after_first(std::string_view text, std::string_view sep) {
  auto at = text.find(sep);
  if (at == std::string_view::npos) {
    return std::nullopt;
  }
  auto rest = text.substr(at + sep.size());
  return rest.substr(0, rest.find(sep));
}

// An optional "+", then digits only, within 64 bits.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  if (starts_with(text, "+")) {
    text.remove_prefix(1);
  }
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

std::string to_lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

std::string after_first_colon_blank(const std::string& output) {
  auto piece = piece_after_first(output, ": ");
  return piece ? std::string(trim(*piece)) : output;
}

// Fields 2 to 4 of the "/data" line, else of the second line; false when nothing was stored.
bool apply_storage(std::string_view output, records::DeviceDetails& d, bool in_kilobytes) {
  auto store = [&](const std::vector<std::string_view>& f) {
    auto value = [&](std::string_view v) {
      return in_kilobytes ? format_kb_field(v) : std::string(v);
    };
    d.storage_total = value(f[1]);
    d.storage_used = value(f[2]);
    d.storage_free = value(f[3]);
  };
  auto lines = lines_of(output);
  for (auto line : lines) {
    auto f = fields_of(line);
    if (f.size() >= 6 && f[5] == "/data") {
      store(f);
      return true;
    }
  }
  if (lines.size() >= 2) {
    auto f = fields_of(lines[1]);
    if (f.size() >= 4) {
      store(f);
      return true;
    }
  }
  return false;
}

void apply_proc_meminfo(std::string_view output, records::DeviceDetails& d) {
  std::uint64_t total = 0;
  std::uint64_t available = 0;
  std::uint64_t free = 0;
  for (auto line : lines_of(output)) {
    std::uint64_t* figure = starts_with(line, "MemTotal:")       ? &total
                            : starts_with(line, "MemAvailable:") ? &available
                            : starts_with(line, "MemFree:")      ? &free
                                                                 : nullptr;
    if (figure != nullptr) {
      if (auto kb = parse_meminfo_kb(line)) {
        *figure = *kb;
      }
    }
  }
  if (total == 0) {
    return;
  }
  const std::uint64_t spare = available != 0 ? available : free;
  d.ram_total = format_kb_size(total);
  // A spare figure above the total is not expected; "used" then reads 0 rather than wrapping.
  d.ram_used = format_kb_size(total - std::min(spare, total));
  d.ram_free = format_kb_size(spare);
}

void apply_memory_summary(std::string_view output, records::DeviceDetails& d) {
  auto lines = lines_of(output);
  auto line = std::find_if(lines.begin(), lines.end(),
                           [](std::string_view l) { return contains(l, "Total RAM:"); });
  if (line == lines.end()) {
    return;
  }
  auto f = fields_of(*line);
  for (std::size_t i = 0; i < f.size(); ++i) {
    if (f[i] == "Total" && i + 2 < f.size() && f[i + 1] == "RAM:") {
      d.ram_total = format_total_ram_token(f[i + 2]);
    }
    if ((f[i] == "used" || f[i] == "used,") && i > 0) {
      d.ram_used = format_total_ram_token(f[i - 1]);
    }
    if ((f[i] == "free" || f[i] == "free)") && i > 0) {
      d.ram_free = format_total_ram_token(f[i - 1]);
    }
  }
}

void apply_cpuinfo(std::string_view output, records::DeviceDetails& d) {
  std::uint64_t count = 0;
  for (auto at = output.find("processor"); at != std::string_view::npos;
       at = output.find("processor", at + 9)) {
    ++count;
  }
  d.cpu_cores = count;
  for (auto line : lines_of(output)) {
    if (starts_with(line, "Hardware")) {
      if (auto piece = piece_after_first(line, ":")) {
        d.cpu_hardware = std::string(trim(*piece));
      }
    }
  }
}

void apply_route(std::string_view output, records::DeviceDetails& d, std::string& interface) {
  for (auto line : lines_of(output)) {
    if (!starts_with(line, "default via")) {
      continue;
    }
    if (contains(line, "dev wlan0")) {
      interface = "wlan0";
      d.network_type = "Wi-Fi";
    } else if (contains(line, "dev eth0")) {
      interface = "eth0";
      d.network_type = "Ethernet";
    }
    return;
  }
}

void apply_address(std::string_view output, records::DeviceDetails& d) {
  for (auto raw : lines_of(output)) {
    auto line = trim(raw);
    auto f = fields_of(line);
    if (starts_with(line, "inet ") && f.size() >= 2) {
      d.network_ip = std::string(f[1].substr(0, f[1].find('/')));
    }
  }
}

std::string link_ether(std::string_view output) {
  for (auto raw : lines_of(output)) {
    auto line = trim(raw);
    auto f = fields_of(line);
    if (starts_with(line, "link/ether ") && f.size() >= 2) {
      return std::string(f[1]);
    }
  }
  return {};
}

bool apply_wifi_status(std::string_view output, records::DeviceDetails& d) {
  bool found = false;
  for (auto line : lines_of(output)) {
    if (!contains(line, "Wifi is connected to")) {
      continue;
    }
    auto open = line.find('"');
    auto close = open == std::string_view::npos ? open : line.find('"', open + 1);
    if (close != std::string_view::npos) {
      d.wifi_ssid = std::string(line.substr(open + 1, close - open - 1));
      found = true;
    }
  }
  return found;
}

void apply_wifi_dump(std::string_view output, records::DeviceDetails& d) {
  for (auto line : lines_of(output)) {
    auto at = line.find("SSID: ");
    if (at == std::string_view::npos) {
      continue;
    }
    auto rest = line.substr(at + 6);
    std::string candidate(trim(rest.substr(0, rest.find(','))));
    std::erase(candidate, '"');
    if (!candidate.empty() && candidate != "0x" && candidate != "<unknown ssid>") {
      d.wifi_ssid = std::move(candidate);
      break;
    }
  }
  if (auto at = output.find("RSSI: "); at != std::string_view::npos) {
    auto rest = output.substr(at + 6);
    auto end =
        std::find_if(rest.begin(), rest.end(), [](char c) { return is_blank(c) || c == ','; });
    auto rssi = trim(rest.substr(0, static_cast<std::size_t>(end - rest.begin())));
    if (!rssi.empty()) {
      d.wifi_rssi = std::string(rssi) + " dBm";
    }
  }
}

constexpr std::string_view kPlaceholderMac = "02:00:00:00:00:00";

void apply_bluetooth_dump(std::string_view output, records::DeviceDetails& d) {
  if (!d.bluetooth_enabled) {
    auto lower = to_lower_ascii(output);
    d.bluetooth_enabled = contains(lower, "enabled: true") || contains(lower, "state: on") ||
                          contains(lower, "state: 12");
  }
  for (auto raw : lines_of(output)) {
    auto line = trim(raw);
    if (d.bluetooth_mac.empty() && starts_with(line, "address:")) {
      auto value = trim(piece_after_first(line, "address:").value_or(""));
      if (!value.empty() && value != kPlaceholderMac) {
        d.bluetooth_mac = std::string(value);
      }
    }
    // An empty name is taken, yet a later "name:" line may still fill it.
    if (d.bluetooth_name.empty() && starts_with(line, "name:")) {
      d.bluetooth_name = std::string(trim(piece_after_first(line, "name:").value_or("")));
    }
  }
}

// One collection's queries against one target.
class Queries {
public:
  Queries(AdbRunner adb, std::string target, std::chrono::milliseconds limit)
      : adb_(std::move(adb)), target_(std::move(target)), limit_(limit) {}

  boost::asio::awaitable<Query> run(std::vector<std::string> query) {
    // Named before it is awaited: GCC 12 destroys temporaries of a co_await twice.
    auto task = run_adb_shell(adb_, target_, std::move(query), limit_);
    Query result = co_await std::move(task);
    co_return result;
  }

private:
  AdbRunner adb_;
  std::string target_;
  std::chrono::milliseconds limit_;
};

}  // namespace

std::string format_kb_size(std::uint64_t kb) {
  const double mb = static_cast<double>(kb) / 1024.0;
  char text[64];
  if (kb > 1048576) {
    std::snprintf(text, sizeof text, "%.1f GB", mb / 1024.0);
  } else {
    std::snprintf(text, sizeof text, "%.0f MB", mb);
  }
  return text;
}

std::string format_kb_field(std::string_view text) {
  auto kb = parse_unsigned(text);
  return kb ? format_kb_size(*kb) : std::string(text);
}

std::string format_total_ram_token(std::string_view text) {
  std::string bare(text);
  std::erase_if(bare, [](char c) { return c == ',' || c == '(' || c == ')'; });
  auto kb = parse_unsigned(bare);
  return kb ? format_kb_size(*kb) : std::string(text);
}

std::optional<std::uint64_t> parse_meminfo_kb(std::string_view line) {
  auto f = fields_of(line);
  if (f.size() < 2) {
    return std::nullopt;
  }
  return parse_unsigned(f[1]);
}

boost::asio::awaitable<std::expected<std::string, std::string>>
run_adb_shell(AdbRunner adb,
              std::string target,
              std::vector<std::string> query,
              std::chrono::milliseconds limit) {
  std::vector<std::string> args{"-s", std::move(target), "shell"};
  args.insert(args.end(), std::make_move_iterator(query.begin()),
              std::make_move_iterator(query.end()));
  auto task = run_adb(std::move(adb), std::move(args), limit);
  auto run = co_await std::move(task);
  if (!run) {
    co_return std::unexpected(std::move(run.error().text));
  }
  if (!run->timed_out && run->status.code == 0) {
    co_return std::string(trim(base::utf8_lossy(run->out)));
  }
  co_return std::unexpected(std::string(trim(base::utf8_lossy(run->err))));
}

boost::asio::awaitable<records::DeviceDetails> collect_device_details(
    AdbRunner adb, std::string ip, std::uint16_t port, std::chrono::milliseconds limit) {
  Queries q(std::move(adb), ip + ":" + std::to_string(port), limit);
  records::DeviceDetails d;
  // Every task is named before it is awaited: GCC 12 destroys temporaries of a co_await twice.
  Query out;

  std::string* props[] = {&d.model,  &d.android_version, &d.sdk_version,
                          &d.serial, &d.cpu_arch,        &d.opengl_version};
  const char* prop_names[] = {"ro.product.model",     "ro.build.version.release",
                              "ro.build.version.sdk", "ro.serialno",
                              "ro.product.cpu.abi",   "ro.opengles.version"};
  for (std::size_t i = 0; i < std::size(props); ++i) {
    auto prop = q.run({"getprop", prop_names[i]});
    if (out = co_await std::move(prop); out) {
      *props[i] = std::move(*out);
    }
  }

  auto surface = q.run({"dumpsys", "SurfaceFlinger"});
  if (out = co_await std::move(surface); out) {
    for (auto line : lines_of(*out)) {
      if (contains(line, "GLES:") || contains(line, "Renderer:")) {
        d.gpu_renderer = std::string(trim(line));
        break;
      }
    }
  }

  auto pretty_uptime = q.run({"uptime", "-p"});
  if (out = co_await std::move(pretty_uptime); out) {
    std::string text = std::move(*out);
    for (auto at = text.find("up "); at != std::string::npos; at = text.find("up ", at)) {
      text.erase(at, 3);
    }
    d.uptime = std::move(text);
  } else {
    auto seconds = q.run({"cut", "-d.", "-f1", "/proc/uptime"});
    if (out = co_await std::move(seconds); out) {
      if (auto s = parse_unsigned(*out)) {
        d.uptime = std::to_string(*s / 3600) + "h " + std::to_string(*s % 3600 / 60) + "m";
      }
    }
  }

  auto size = q.run({"wm", "size"});
  if (out = co_await std::move(size); out) {
    d.resolution = after_first_colon_blank(*out);
  }
  auto density = q.run({"wm", "density"});
  if (out = co_await std::move(density); out) {
    d.density = after_first_colon_blank(*out);
  }

  auto df_human = q.run({"df", "-h", "/data"});
  out = co_await std::move(df_human);
  if (!out || !apply_storage(*out, d, false)) {
    auto df_kb = q.run({"df", "/data"});
    if (out = co_await std::move(df_kb); out) {
      apply_storage(*out, d, true);
    }
  }

  auto meminfo = q.run({"cat", "/proc/meminfo"});
  if (out = co_await std::move(meminfo); out) {
    apply_proc_meminfo(*out, d);
  }
  if (d.ram_total.empty()) {
    auto summary = q.run({"dumpsys", "meminfo"});
    if (out = co_await std::move(summary); out) {
      apply_memory_summary(*out, d);
    }
  }

  auto cpuinfo = q.run({"cat", "/proc/cpuinfo"});
  if (out = co_await std::move(cpuinfo); out) {
    apply_cpuinfo(*out, d);
  }
  std::string interface = "wlan0";
  auto route = q.run({"ip", "route"});
  if (out = co_await std::move(route); out) {
    apply_route(*out, d, interface);
  }
  if (d.network_type.empty()) {
    d.network_type = "Wi-Fi";
  }
  auto address = q.run({"ip", "addr", "show", interface});
  if (out = co_await std::move(address); out) {
    apply_address(*out, d);
  }

  for (auto [name, field] : {std::pair{"wlan0", &d.mac_wlan0}, std::pair{"eth0", &d.mac_eth0}}) {
    auto sys = q.run({"cat", std::string("/sys/class/net/") + name + "/address"});
    out = co_await std::move(sys);
    if (out && !out->empty()) {
      *field = std::move(*out);
      continue;
    }
    auto link = q.run({"ip", "addr", "show", name});
    if (out = co_await std::move(link); out) {
      *field = link_ether(*out);
    }
  }

  if (d.network_type == "Wi-Fi") {
    auto status = q.run({"cmd", "wifi", "status"});
    out = co_await std::move(status);
    if (!out || !apply_wifi_status(*out, d)) {
      auto dump = q.run({"dumpsys", "wifi"});
      if (out = co_await std::move(dump); out) {
        apply_wifi_dump(*out, d);
      }
    }
  }

  auto bt_name = q.run({"settings", "get", "global", "bluetooth_name"});
  if (out = co_await std::move(bt_name); out && *out != "null") {
    d.bluetooth_name = std::move(*out);
  }
  auto bt_on = q.run({"settings", "get", "global", "bluetooth_on"});
  if (out = co_await std::move(bt_on); out) {
    d.bluetooth_enabled = *out == "1";
  }
  auto bt_address = q.run({"settings", "get", "secure", "bluetooth_address"});
  if (out = co_await std::move(bt_address); out && *out != kPlaceholderMac && *out != "null") {
    d.bluetooth_mac = std::move(*out);
  }
  if (d.bluetooth_enabled && !d.bluetooth_mac.empty()) {
    co_return d;
  }
  auto bt_dump = q.run({"dumpsys", "bluetooth_manager"});
  if (out = co_await std::move(bt_dump); out) {
    apply_bluetooth_dump(*out, d);
  }
  co_return d;
}

}  // namespace velmora::devices
