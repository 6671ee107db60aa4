// The Linux host: /etc/os-release and the kernel release for the operating system, DRM cards
// in sysfs for the graphics adapters, /proc for processes, XRandR for monitors. Each query runs
// in a forked copy of the program, so one stuck in the kernel (a /proc read, a FIFO) or on the
// X server is killed and reaped at its limit instead of leaving a thread behind. A fork, not a
// new program: the queries run at start-up, where loading the program again would cost more
// than the whole query.
#include <algorithm>
#include <cctype>
#include <csignal>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string_view>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include "base/process.h"
#include "platform/host_query/host_query.h"
#include "platform/host_query/monitors_xrandr.h"

namespace velmora::host_query {

namespace {

namespace fs = std::filesystem;

std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string trim(std::string_view text) {
  auto b = text.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) {
    return {};
  }
  auto e = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(b, e - b + 1));
}

using nlohmann::json;

std::string unquote(std::string value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

std::string vendor_name(std::string_view vendor_id) {
  if (vendor_id == "0x8086") {
    return "Intel Corporation";
  }
  if (vendor_id == "0x1002" || vendor_id == "0x1022") {
    return "Advanced Micro Devices, Inc.";
  }
  if (vendor_id == "0x10de") {
    return "NVIDIA";
  }
  if (vendor_id == "0x1af4") {
    return "Red Hat, Inc.";
  }
  if (vendor_id == "0x15ad") {
    return "VMware, Inc.";
  }
  if (vendor_id == "0x1234") {
    return "QEMU";
  }
  return vendor_id.empty() ? std::string() : "PCI vendor " + std::string(vendor_id);
}

// DRM drivers that drive no physical adapter: their displays are virtual.
bool is_virtual_display_driver(std::string_view driver) {
  return driver == "vkms" || driver == "evdi" || driver == "udl";
}

std::optional<std::string> read_os_info(const LinuxHostQueryRoots& roots) {
  auto release = read_text(roots.etc / "os-release");
  auto kernel = read_text(roots.proc / "sys/kernel/osrelease");
  if (!release && !kernel) {
    return std::nullopt;
  }
  std::string caption = "Linux";
  std::string build;
  if (release) {
    std::istringstream lines(*release);
    std::string line;
    while (std::getline(lines, line)) {
      auto eq = line.find('=');
      if (eq == std::string::npos) {
        continue;
      }
      auto key = line.substr(0, eq);
      auto value = unquote(trim(line.substr(eq + 1)));
      if (key == "PRETTY_NAME") {
        caption = value;
      } else if (key == "VERSION_ID") {
        build = value;
      }
    }
  }
  nlohmann::json os = {{"Caption", caption},
                       {"Version", kernel ? nlohmann::json(trim(*kernel)) : nullptr},
                       {"BuildNumber", build.empty() ? nlohmann::json() : nlohmann::json(build)},
                       {"OSArchitecture", sizeof(void*) == 8 ? "64-bit" : "32-bit"}};
  return os.dump();
}

std::optional<std::string> read_gpu_info(const LinuxHostQueryRoots& roots) {
  std::error_code ec;
  fs::path drm = roots.sys / "class/drm";
  std::vector<std::string> cards;
  for (fs::directory_iterator it(drm, ec), end; !ec && it != end; it.increment(ec)) {
    auto name = it->path().filename().string();
    if (name.rfind("card", 0) == 0 && name.size() > 4 &&
        std::all_of(name.begin() + 4, name.end(), [](char c) { return std::isdigit(c); })) {
      cards.push_back(name);
    }
  }
  std::sort(cards.begin(), cards.end(), [](const std::string& a, const std::string& b) {
    return std::stoi(a.substr(4)) < std::stoi(b.substr(4));
  });
  std::string kernel = trim(read_text(roots.proc / "sys/kernel/osrelease").value_or(""));
  nlohmann::json adapters = nlohmann::json::array();
  for (const auto& card : cards) {
    fs::path device = drm / card / "device";
    std::string vendor = trim(read_text(device / "vendor").value_or(""));
    std::string device_id = trim(read_text(device / "device").value_or(""));
    std::string driver;
    if (auto link = fs::read_symlink(device / "driver", ec); !ec) {
      driver = link.filename().string();
    }
    std::string compat = vendor_name(vendor);
    std::string name;
    if (is_virtual_display_driver(driver)) {
      name = "Virtual Display (" + driver + ")";
    } else {
      name = (compat.empty() ? std::string("Display adapter") : compat) + " Graphics";
      if (!vendor.empty() || !device_id.empty()) {
        auto strip = [](const std::string& id) {
          return id.rfind("0x", 0) == 0 ? id.substr(2) : id;
        };
        name += " [" + strip(vendor) + ":" + strip(device_id) + "]";
      }
    }
    auto version = read_text(roots.sys / "module" / driver / "version");
    nlohmann::json entry = {
        {"Name", name},
        {"DriverVersion", version ? trim(*version) : kernel},
        {"AdapterCompatibility", compat.empty() ? nlohmann::json() : nlohmann::json(compat)},
        {"VideoProcessor", driver.empty() ? nlohmann::json() : nlohmann::json(driver)}};
    adapters.push_back(std::move(entry));
  }
  if (adapters.empty()) {
    return std::nullopt;
  }
  // PowerShell writes a lone adapter as the object itself.
  return adapters.size() == 1 ? adapters[0].dump() : adapters.dump();
}

// The query's copy leaves itself out: it runs the same program as its parent.
std::expected<std::string, std::string> read_processes(const LinuxHostQueryRoots& roots,
                                                       const std::string& name) {
  const long self = ::getpid();
  std::error_code ec;
  std::vector<std::pair<long, std::string>> found;
  fs::directory_iterator it(roots.proc, ec);
  if (ec) {
    return std::unexpected(ec.message());
  }
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) {
      break;
    }
    auto pid_text = it->path().filename().string();
    if (pid_text.empty() ||
        !std::all_of(pid_text.begin(), pid_text.end(), [](char c) { return std::isdigit(c); })) {
      continue;
    }
    long pid = std::stol(pid_text);
    if (pid == self) {
      continue;
    }
    auto cmdline = read_text(it->path() / "cmdline");
    if (!cmdline || cmdline->empty()) {
      continue;
    }
    std::string argv0 = cmdline->substr(0, cmdline->find('\0'));
    if (fs::path(argv0).filename().string() == name) {
      found.emplace_back(pid, name);
    }
  }
  std::sort(found.begin(), found.end());
  std::string out;
  for (const auto& [pid, image] : found) {
    if (!out.empty()) {
      out += "\r\n";
    }
    out += "\"" + image + "\",\"" + std::to_string(pid) + "\"";
  }
  return out;
}

json monitor_json(const MonitorInfo& m) {
  auto optional = [](const auto& v) {
    return v ? json(*v) : json();
  };
  return {{"handle", m.handle},
          {"x", optional(m.x)},
          {"y", optional(m.y)},
          {"width", optional(m.width)},
          {"height", optional(m.height)}};
}

template <class T>
std::optional<T> optional_field(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) {
    return std::nullopt;
  }
  return it->get<T>();
}

MonitorInfo monitor_from_json(const json& j) {
  MonitorInfo m;
  m.handle = j.at("handle").get<std::uint64_t>();
  m.x = optional_field<std::int32_t>(j, "x");
  m.y = optional_field<std::int32_t>(j, "y");
  m.width = optional_field<std::uint32_t>(j, "width");
  m.height = optional_field<std::uint32_t>(j, "height");
  return m;
}

// The child's answer: {"value": ...} or {"error": "..."}.
json answer_query(std::string_view kind,
                  const LinuxHostQueryRoots& roots,
                  const std::string& name) {
  auto value_or_error = [](const auto& result, auto to_json) -> json {
    return result ? json{{"value", to_json(*result)}} : json{{"error", result.error()}};
  };
  auto text = [](const std::string& t) {
    return json(t);
  };
  if (kind == "os" || kind == "gpu") {
    auto found = kind == "os" ? read_os_info(roots) : read_gpu_info(roots);
    return {{"value", found ? json(*found) : json()}};
  }
  if (kind == "process") {
    return value_or_error(read_processes(roots, name), text);
  }
  if (kind == "monitor") {
    return value_or_error(list_xrandr_monitors(), [](const std::vector<MonitorInfo>& list) {
      json out = json::array();
      for (const auto& m : list) {
        out.push_back(monitor_json(m));
      }
      return out;
    });
  }
  return {{"error", "unknown host query " + std::string(kind)}};
}

// Runs one query in a copy of the running program under the query's time limit; the copy's
// answer object, or why there is none ("<kind> query timed out" at the limit).
std::expected<json, std::string> query_in_child(const std::string& kind,
                                                const LinuxHostQueryRoots& roots,
                                                const std::string& name = {}) {
  auto done = base::run_forked(
      [&] {
        return answer_query(kind, roots, name).dump(-1, ' ', false, json::error_handler_t::replace);
      },
      roots.time_limit);
  if (!done) {
    return std::unexpected(done.error());
  }
  if (done->timed_out) {
    return std::unexpected(kind + " query timed out");
  }
  auto answer = json::parse(done->out, nullptr, false);
  if (done->failed || !answer.is_object()) {
    return std::unexpected(kind + " query failed");
  }
  return answer;
}

class LinuxHostQuery final : public HostQuery {
public:
  explicit LinuxHostQuery(LinuxHostQueryRoots roots) : roots_(std::move(roots)) {}

  std::optional<std::string> os_info_text() override { return found_text("os"); }

  std::optional<std::string> gpu_info_text() override { return found_text("gpu"); }

  std::expected<std::vector<MonitorInfo>, std::string> list_monitors() override {
    auto answer = query_in_child("monitor", roots_);
    if (!answer) {
      return std::unexpected(answer.error());
    }
    if (auto error = answer->find("error"); error != answer->end() && error->is_string()) {
      return std::unexpected(error->get<std::string>());
    }
    std::vector<MonitorInfo> out;
    try {
      for (const auto& m : answer->at("value")) {
        out.push_back(monitor_from_json(m));
      }
    } catch (const json::exception&) {
      return std::unexpected(std::string("monitor query failed"));
    }
    return out;
  }

  // A query that cannot finish finds no process, as the time limit's answer always was.
  std::expected<std::string, std::string> list_processes(std::string_view image_name) override {
    auto answer = query_in_child("process", roots_, std::string(image_name));
    if (!answer) {
      return std::string();
    }
    if (auto error = answer->find("error"); error != answer->end() && error->is_string()) {
      return std::unexpected(error->get<std::string>());
    }
    auto value = answer->find("value");
    return value != answer->end() && value->is_string() ? value->get<std::string>() : std::string();
  }

private:
  std::optional<std::string> found_text(const std::string& kind) {
    auto answer = query_in_child(kind, roots_);
    if (!answer) {
      return std::nullopt;
    }
    auto value = answer->find("value");
    if (value == answer->end() || !value->is_string()) {
      return std::nullopt;
    }
    return value->get<std::string>();
  }

  LinuxHostQueryRoots roots_;
};

struct Shared {
  std::mutex mutex;
  HostQueryPtr instance;
};

Shared& shared() {
  static Shared* s = new Shared();  // used until exit, from any thread
  return *s;
}

}  // namespace

HostQueryPtr make_linux_host_query(LinuxHostQueryRoots roots) {
  return std::make_unique<LinuxHostQuery>(std::move(roots));
}

HostQuery& host() {
  auto& s = shared();
  std::lock_guard lock(s.mutex);
  if (!s.instance) {
    s.instance = make_linux_host_query();
  }
  return *s.instance;
}

void set_host_for_testing(HostQueryPtr replacement) {
  auto& s = shared();
  std::lock_guard lock(s.mutex);
  s.instance = std::move(replacement);
}

}  // namespace velmora::host_query
