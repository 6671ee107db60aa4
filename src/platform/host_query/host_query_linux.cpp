// The Linux host: /etc/os-release and the kernel release for the operating system, DRM cards
// in sysfs for the graphics adapters, /proc for processes, XRandR for monitors.
#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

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

// Runs `fn` on a thread of its own and gives up on it at the limit; a late answer is dropped.
template <class T>
T with_time_limit(std::chrono::milliseconds limit, std::function<T()> fn, T fallback) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  std::thread([promise, fn = std::move(fn)]() mutable { promise->set_value(fn()); }).detach();
  if (future.wait_for(limit) != std::future_status::ready) {
    return fallback;
  }
  return future.get();
}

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

class LinuxHostQuery final : public HostQuery {
public:
  explicit LinuxHostQuery(LinuxHostQueryRoots roots) : roots_(std::move(roots)) {}

  std::optional<std::string> os_info_text() override {
    auto roots = roots_;
    return with_time_limit<std::optional<std::string>>(
        roots.time_limit, [roots] { return read_os_info(roots); }, std::nullopt);
  }

  std::optional<std::string> gpu_info_text() override {
    auto roots = roots_;
    return with_time_limit<std::optional<std::string>>(
        roots.time_limit, [roots] { return read_gpu_info(roots); }, std::nullopt);
  }

  std::expected<std::vector<MonitorInfo>, std::string> list_monitors() override {
    using Result = std::expected<std::vector<MonitorInfo>, std::string>;
    return with_time_limit<Result>(
        roots_.time_limit, [] { return list_xrandr_monitors(); },
        std::unexpected(std::string("monitor query timed out")));
  }

  std::expected<std::string, std::string> list_processes(std::string_view image_name) override {
    auto roots = roots_;
    std::string name(image_name);
    using Result = std::expected<std::string, std::string>;
    return with_time_limit<Result>(
        roots.time_limit, [roots, name]() -> Result { return read_processes(roots, name); },
        std::string());
  }

private:
  static std::optional<std::string> read_os_info(const LinuxHostQueryRoots& roots) {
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

  static std::optional<std::string> read_gpu_info(const LinuxHostQueryRoots& roots) {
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

  static std::expected<std::string, std::string> read_processes(const LinuxHostQueryRoots& roots,
                                                                const std::string& name) {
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
      auto cmdline = read_text(it->path() / "cmdline");
      if (!cmdline || cmdline->empty()) {
        continue;
      }
      std::string argv0 = cmdline->substr(0, cmdline->find('\0'));
      if (fs::path(argv0).filename().string() == name) {
        found.emplace_back(std::stol(pid_text), name);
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
