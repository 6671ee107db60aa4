#include <gtest/gtest.h>

#include "fakes/temp_folder.h"
#include "platform/host_query/video_adapters.h"

namespace velmora::host_query {
namespace {

constexpr const char* kPciIds = "# comment\n"
                                "10de  NVIDIA Corporation\n"
                                "\t1234  Other\n"
                                "\t2206  GA102 [GeForce RTX 3080]\n"
                                "\t\t1043 87b3  ASUS subsystem\n"
                                "1002  Advanced Micro Devices, Inc. [AMD/ATI]\n"
                                "8086  Intel Corporation\n"
                                "\t9bc4  CometLake-H GT2 [UHD Graphics]\n";

class VideoAdapters : public ::testing::Test {
protected:
  void device(const std::string& address,
              const std::string& pci_class,
              const std::string& vendor,
              const std::string& id) {
    folder_.write("devices/" + address + "/class", pci_class + "\n");
    folder_.write("devices/" + address + "/vendor", vendor + "\n");
    folder_.write("devices/" + address + "/device", id + "\n");
  }

  VideoAdapterRoots roots(bool with_names) {
    VideoAdapterRoots r;
    r.pci_devices = folder_.path() / "devices";
    r.pci_ids = {folder_.path() / "missing.ids"};
    if (with_names) {
      r.pci_ids.push_back(folder_.write("pci.ids", kPciIds));
    }
    r.time_limit = std::chrono::seconds(10);
    return r;
  }

  velmora::testing::TempFolder folder_;
};

// Display-class devices only (VGA 0x0300, 3D 0x0302, other 0x0380), in bus order, named from
// pci.ids; without it the known vendors keep their names.
TEST_F(VideoAdapters, DisplayDevicesNamedWithAndWithoutPciIds) {
  device("0000:01:00.0", "0x030000", "0x10de", "0x2206");
  device("0000:00:02.0", "0x038000", "0x8086", "0x9bc4");
  device("0000:00:1f.0", "0x060100", "0x8086", "0xa305");
  device("0000:02:00.0", "0x030200", "0x10DE", "0x1234");
  device("0000:03:00.0", "0x030000", "0x1af4", "0x1050");
  device("0000:04:00.0", "0x020000", "0x10de", "0x2206");
  EXPECT_EQ(read_video_adapter_names(roots(true)),
            "Intel Corporation CometLake-H GT2 [UHD Graphics]\n"
            "NVIDIA Corporation GA102 [GeForce RTX 3080]\n"
            "NVIDIA Corporation Other\n"
            "PCI vendor 1af4 device 1050\n");
  EXPECT_EQ(read_video_adapter_names(roots(false)), "Intel Corporation device 9bc4\n"
                                                    "NVIDIA Corporation device 2206\n"
                                                    "NVIDIA Corporation device 1234\n"
                                                    "PCI vendor 1af4 device 1050\n");
  EXPECT_EQ(video_adapter_names(roots(true)), read_video_adapter_names(roots(true)));
}

TEST_F(VideoAdapters, NoAdapterGivesAnEmptyText) {
  EXPECT_EQ(video_adapter_names(roots(true)), "");
  device("0000:00:1f.0", "0x060100", "0x8086", "0xa305");
  EXPECT_EQ(video_adapter_names(roots(true)), "");
}

}  // namespace
}  // namespace velmora::host_query
