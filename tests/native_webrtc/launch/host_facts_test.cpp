#include <gtest/gtest.h>

#include "fakes/fake_host_query.h"
#include "gst_runtime/test_support.h"
#include "native_webrtc/host_environment.h"
#include "native_webrtc/launch/host_facts.h"
#include "platform/host_query/host_query.h"

namespace velmora::native_webrtc {
namespace {

using namespace gst::testing;

namespace fs = std::filesystem;

json::Value facts(const char* gpu_json) {
  return {{"gpu_info", json::Value::parse(gpu_json)}};
}

TEST(Detectors, Table) {
  struct Case {
    const char* gpu;
    bool intel, amd, virtual_display;
  };

  const Case cases[] = {
      {R"j({"Name":"Intel(R) UHD","AdapterCompatibility":"Intel Corporation"})j", true, false,
       false},
      // AdapterCompatibility is a string, so Name is not examined.
      {R"j({"Name":"Intel Arc","AdapterCompatibility":"NVIDIA"})j", false, false, false},
      {R"j({"Name":"INTEL HD","AdapterCompatibility":null})j", true, false, false},
      {R"j({"AdapterCompatibility":"ADVANCED MICRO DEVICES, Inc."})j", false, true, false},
      {R"j({"Name":"AMD Radeon"})j", false, true, false},
      {R"j({"Name":"ATI Rage"})j", false, true, false},
      {R"j({"VideoProcessor":"Something ATI"})j", false, true, false},  // "ati " via the join
      {R"j({})j", false, false, false},
      {R"j({"Name":"Oray IDD Display"})j", false, false, true},
      {R"j({"Name":"Virtual Display (vkms)"})j", false, false, true},
      {R"j({"Name":"Plain","VideoProcessor":"virtual display"})j", false, false, false},
      {R"j({"VideoProcessor":"Kidd adapter"})j", false, false, true},
      {R"j([{"Name":"NVIDIA"},{"AdapterCompatibility":"Intel Corporation"}])j", true, false, false},
      {R"j([])j", false, false, false},
      {R"j(null)j", false, false, false},
      {R"j("Intel AMD idd")j", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gpu);
    auto f = facts(c.gpu);
    EXPECT_EQ(detect_intel_gpu(f), c.intel);
    EXPECT_EQ(detect_amd_gpu(f), c.amd);
    EXPECT_EQ(detect_virtual_display_driver(f), c.virtual_display);
  }
  EXPECT_TRUE(collect_gpu_names(gpu_entries(facts(R"j("x")j"))).empty());
  EXPECT_EQ(collect_gpu_names(gpu_entries(facts(R"j([{"Name":"a"},{"x":1},{"Name":"b"}])j"))),
            (std::vector<std::string>{"a", "b"}));
}

TEST(ParseJsonOrText, Rules) {
  EXPECT_TRUE(parse_json_or_text(std::nullopt).is_null());
  EXPECT_EQ(parse_json_or_text(" [] "), json::Value::array());
  EXPECT_TRUE(parse_json_or_text("null").is_null());
  EXPECT_EQ(parse_json_or_text("{\"a\":1} x"), "{\"a\":1} x");
  EXPECT_EQ(parse_json_or_text("Get-CimInstance : failed"), "Get-CimInstance : failed");
}

// A sysfs/proc/etc tree of our own making.
class LinuxHostFixture : public ::testing::Test {
protected:
  host_query::HostQueryPtr host() {
    host_query::LinuxHostQueryRoots roots;
    roots.etc = tmp_.path() / "etc";
    roots.proc = tmp_.path() / "proc";
    roots.sys = tmp_.path() / "sys";
    return host_query::make_linux_host_query(roots);
  }

  void add_card(int n, const std::string& vendor, const std::string& driver) {
    fs::path dev = tmp_.path() / "devices" / ("pci" + std::to_string(n));
    write_text(dev / "vendor", vendor + "\n");
    write_text(dev / "device", "0x1234\n");
    fs::create_directories(tmp_.path() / "drivers" / driver);
    fs::create_symlink(tmp_.path() / "drivers" / driver, dev / "driver");
    fs::path card = tmp_.path() / "sys/class/drm" / ("card" + std::to_string(n));
    fs::create_directories(card);
    fs::create_symlink(dev, card / "device");
    // Connector entries are not adapters.
    fs::create_directories(tmp_.path() / "sys/class/drm" /
                           ("card" + std::to_string(n) + "-HDMI-A-1"));
  }

  TempDir tmp_;
};

TEST_F(LinuxHostFixture, AdaptersInThePowerShellShape) {
  auto q = host();
  EXPECT_FALSE(q->gpu_info_text().has_value()) << "no adapter prints nothing";

  add_card(0, "0x8086", "i915");
  write_text(tmp_.path() / "sys/module/i915/version", "1.6.0\n");
  json::Value one = parse_json_or_text(q->gpu_info_text());
  ASSERT_TRUE(one.is_object()) << one.dump();
  EXPECT_EQ(one["AdapterCompatibility"], "Intel Corporation");
  EXPECT_EQ(one["VideoProcessor"], "i915");
  EXPECT_EQ(one["DriverVersion"], "1.6.0");
  EXPECT_TRUE(detect_intel_gpu({{"gpu_info", one}}));

  add_card(1, "0x1002", "amdgpu");
  add_card(2, "", "vkms");
  json::Value many = parse_json_or_text(q->gpu_info_text());
  ASSERT_TRUE(many.is_array());
  ASSERT_EQ(many.size(), 3u);
  json::Value f = {{"gpu_info", many}};
  EXPECT_TRUE(detect_amd_gpu(f));
  EXPECT_TRUE(detect_virtual_display_driver(f));
  EXPECT_EQ(many[2]["Name"], "Virtual Display (vkms)");
}

TEST_F(LinuxHostFixture, OperatingSystemAndProcesses) {
  write_text(tmp_.path() / "etc/os-release",
             "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_ID=\"12\"\n");
  write_text(tmp_.path() / "proc/sys/kernel/osrelease", "6.1.0-18-amd64\n");
  write_text(tmp_.path() / "proc/77/cmdline", std::string("/usr/lib/gst-plugin-scanner\0-l\0", 32));
  write_text(tmp_.path() / "proc/8/cmdline", std::string("gst-plugin-scanner\0", 19));
  write_text(tmp_.path() / "proc/9/cmdline", std::string("bash\0", 5));
  auto q = host();
  json::Value os = parse_json_or_text(q->os_info_text());
  EXPECT_EQ(os, (json::Value{{"Caption", "Debian GNU/Linux 12 (bookworm)"},
                             {"Version", "6.1.0-18-amd64"},
                             {"BuildNumber", "12"},
                             {"OSArchitecture", "64-bit"}}));
  EXPECT_EQ(*q->list_processes("gst-plugin-scanner"),
            "\"gst-plugin-scanner\",\"8\"\r\n\"gst-plugin-scanner\",\"77\"");
  EXPECT_EQ(*q->list_processes("nothing"), "");
}

TEST(HostEnvironment, UnreadableFactsAreNull) {
  velmora::testing::install_fake_host();
  ScopedEnv env;
  env.set("COMPUTERNAME", "desk-7");
  auto facts = collect_host_environment();
  EXPECT_EQ(facts.dump(),
            R"j({"arch":"x86_64","computername":"desk-7","gpu_info":null,"os_info":null})j");
  env.unset("OS");
  EXPECT_EQ(collect_host_fingerprint()["os_env"], "unknown");
}

}  // namespace
}  // namespace velmora::native_webrtc
