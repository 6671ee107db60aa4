// Display-class devices (PCI class 0x03: VGA, XGA, 3D and other display controllers) in the
// order of their bus addresses. Without pci.ids the three vendors the encoder choice knows
// still get their names.
#include "platform/host_query/video_adapters.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <optional>
#include <string_view>

#include "base/process.h"

namespace velmora::host_query {

namespace {

namespace fs = std::filesystem;

std::string read_id(const fs::path& file) {
  std::ifstream in(file);
  std::string value;
  in >> value;
  if (value.starts_with("0x")) {
    value.erase(0, 2);
  }
  std::transform(value.begin(), value.end(), value.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return value;
}

struct PciName {
  std::string vendor;
  std::string device;
};

// The vendor and device lines of pci.ids ("vvvv  Vendor", "\tdddd  Device").
std::optional<PciName>
look_up(const std::vector<fs::path>& files, const std::string& vendor, const std::string& device) {
  for (const auto& file : files) {
    std::ifstream in(file);
    if (!in) {
      continue;
    }
    PciName found;
    bool in_vendor = false;
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') {
        continue;
      }
      if (line[0] != '\t') {
        if (in_vendor) {
          break;
        }
        if (line.size() > 6 && line.compare(0, 4, vendor) == 0 && line[4] == ' ') {
          in_vendor = true;
          found.vendor = line.substr(6);
        }
        continue;
      }
      if (in_vendor && line.size() > 7 && line[1] != '\t' && line.compare(1, 4, device) == 0 &&
          line[5] == ' ') {
        found.device = line.substr(7);
        break;
      }
    }
    if (in_vendor) {
      return found;
    }
  }
  return std::nullopt;
}

std::string known_vendor(std::string_view vendor) {
  if (vendor == "10de") {
    return "NVIDIA Corporation";
  }
  if (vendor == "1002") {
    return "Advanced Micro Devices, Inc. [AMD/ATI]";
  }
  if (vendor == "8086") {
    return "Intel Corporation";
  }
  return "PCI vendor " + std::string(vendor);
}

}  // namespace

std::string read_video_adapter_names(const VideoAdapterRoots& roots) {
  std::error_code error;
  std::vector<fs::path> devices;
  for (const auto& entry : fs::directory_iterator(roots.pci_devices, error)) {
    devices.push_back(entry.path());
  }
  std::sort(devices.begin(), devices.end());
  std::string text;
  for (const auto& device : devices) {
    if (!read_id(device / "class").starts_with("03")) {
      continue;
    }
    const std::string vendor_id = read_id(device / "vendor");
    const std::string device_id = read_id(device / "device");
    auto name = look_up(roots.pci_ids, vendor_id, device_id);
    std::string line = name ? name->vendor : known_vendor(vendor_id);
    line += " ";
    line += name && !name->device.empty() ? name->device : "device " + device_id;
    text += line + "\n";
  }
  return text;
}

std::string video_adapter_names(const VideoAdapterRoots& roots) {
  auto result =
      base::run_forked([&roots] { return read_video_adapter_names(roots); }, roots.time_limit);
  if (!result || result->timed_out || result->failed) {
    return {};
  }
  return result->out;
}

}  // namespace velmora::host_query
