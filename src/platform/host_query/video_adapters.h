// The graphics adapters by name, as Windows lists its video controllers: the PCI devices of the
// display class under sysfs, named through pci.ids when it is installed.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace velmora::host_query {

struct VideoAdapterRoots {
  std::filesystem::path pci_devices = "/sys/bus/pci/devices";
  std::vector<std::filesystem::path> pci_ids = {"/usr/share/misc/pci.ids",
                                                "/usr/share/hwdata/pci.ids"};
  std::chrono::milliseconds time_limit{15000};
};

// One adapter name a line; an empty text when there is none or the query ran out of time. Runs
// in a forked copy of the program killed at the limit, so it may block its thread that long.
std::string video_adapter_names(const VideoAdapterRoots& roots = {});

// The same text, read in this process.
std::string read_video_adapter_names(const VideoAdapterRoots& roots);

}  // namespace velmora::host_query
