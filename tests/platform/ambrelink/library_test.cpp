#include <gtest/gtest.h>

#include "platform/ambrelink/ambrelink.h"
#include "platform/ambrelink/ambrelink_test.h"
#include "platform/ambrelink/program_side.h"

namespace {

using namespace ambrelink_testing;
using nlohmann::json;

std::string hex_of(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

class LibraryTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(test_entry({{"op", "reset"}})["ok"].get<bool>()); }

  void TearDown() override {
    for (ambrelink_receiver_handle handle : handles_) {
      ambrelink_receiver_destroy_v1(&handle);
    }
    test_entry({{"op", "reset"}});
  }

  ambrelink_receiver_handle create(std::uint32_t protocol, std::int32_t* code = nullptr) {
    auto config = config_record(texts_, protocol, 0, &table_);
    ambrelink_receiver_handle handle = 0;
    std::int32_t result = ambrelink_receiver_create_v1(config.data(), &handle);
    if (code != nullptr) {
      *code = result;
    }
    if (handle != 0) {
      handles_.push_back(handle);
    }
    return handle;
  }

  ProgramSide program_;
  ConfigTexts texts_;
  std::vector<unsigned char> table_ = program_.callback_table();
  std::vector<ambrelink_receiver_handle> handles_;
};

TEST_F(LibraryTest, ConfigurationIsReadByOffsetForBothInstances) {
  ASSERT_NE(create(AMBRELINK_PROTOCOL_DLNA), 0u);
  texts_.bind = "10.78.0.23";
  ASSERT_NE(create(AMBRELINK_PROTOCOL_AIRPLAY), 0u);
  json dumps = test_entry({{"op", "dump"}})["dumps"];
  for (const char* key : {"config_dlna", "config_airplay"}) {
    SCOPED_TRACE(key);
    const json& c = dumps[key];
    EXPECT_EQ(c["size"], 104);
    EXPECT_EQ(c["version"], 1);
    EXPECT_EQ(c["name"], "Living Room");
    EXPECT_EQ(c["identity"], texts_.identity);
    EXPECT_EQ(c["value52"], 5000);
    EXPECT_EQ(c["secret_length"], 32);
    EXPECT_EQ(c["secret_hex"], hex_of(texts_.secret));
    EXPECT_EQ(c["width"], 1920);
    EXPECT_EQ(c["height"], 1080);
    EXPECT_EQ(c["value96"], 60);
    EXPECT_EQ(c["frame_rate"], 30);
    EXPECT_EQ(c["callbacks"]["mask"], 0x1FF);
    EXPECT_EQ(c["callbacks"]["count"], 13);
    EXPECT_EQ(c["callbacks"]["value24"], 2);
    EXPECT_EQ(c["callbacks"]["context_null"], false);
    EXPECT_EQ(c["callbacks"]["playback_report_null"], false);
  }
  EXPECT_EQ(dumps["config_dlna"]["protocol"], 1);
  EXPECT_EQ(dumps["config_dlna"]["bind"], "127.0.0.1");
  EXPECT_EQ(dumps["config_airplay"]["protocol"], 2);
  EXPECT_EQ(dumps["config_airplay"]["bind"], "10.78.0.23");
}

TEST_F(LibraryTest, MalformedConfigurationsAreRefused) {
  struct Case {
    const char* name;
    std::size_t offset;
    std::uint64_t value;
    int width;
  };

  const Case cases[] = {
      {"size", 0, 96, 4},           {"version", 4, 2, 4},   {"protocol", 32, 3, 4},
      {"port", 36, 70000, 4},       {"name null", 8, 0, 8}, {"secret length", 72, 31, 4},
      {"callbacks null", 80, 0, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = config_record(texts_, AMBRELINK_PROTOCOL_DLNA, 0, &table_);
    if (c.width == 4) {
      put<std::uint32_t>(config, c.offset, static_cast<std::uint32_t>(c.value));
    } else {
      put<std::uint64_t>(config, c.offset, c.value);
    }
    ambrelink_receiver_handle handle = 0;
    EXPECT_EQ(ambrelink_receiver_create_v1(config.data(), &handle), -1);
    EXPECT_EQ(handle, 0u);
  }
  std::vector<unsigned char> short_table = table_;
  put<std::uint32_t>(short_table, 0, 72);
  auto config = config_record(texts_, AMBRELINK_PROTOCOL_DLNA, 0, &short_table);
  ambrelink_receiver_handle handle = 0;
  EXPECT_EQ(ambrelink_receiver_create_v1(config.data(), &handle), -1);
}

TEST_F(LibraryTest, CapabilityLevelAndRecordHeadersAreChecked) {
  ASSERT_TRUE(test_entry({{"op", "set_capability"}, {"level", 65545}})["ok"].get<bool>());
  std::vector<unsigned char> capabilities(24, 0);
  put<std::uint32_t>(capabilities, 0, 24);
  put<std::uint32_t>(capabilities, 4, 1);
  ASSERT_EQ(ambrelink_receiver_get_capabilities_v1(capabilities.data()), 0);
  EXPECT_EQ(get<std::uint32_t>(capabilities.data(), 8), 65545u);
  EXPECT_TRUE(test_entry({{"op", "dump"}})["dumps"]["capabilities"]["zero_filled"].get<bool>());

  ambrelink_receiver_handle handle = create(AMBRELINK_PROTOCOL_DLNA);
  std::vector<unsigned char> status(80, 0);
  put<std::uint32_t>(status, 0, 72);
  put<std::uint32_t>(status, 4, 1);
  EXPECT_EQ(ambrelink_receiver_get_status_v1(handle, status.data()), -1);
  EXPECT_EQ(ambrelink_receiver_get_status_v1(handle + 1000, status.data()), -9);
}

TEST_F(LibraryTest, ForcedCodesAndDelaysApplyPerCallAndCallsAreCounted) {
  ambrelink_receiver_handle handle = create(AMBRELINK_PROTOCOL_AIRPLAY);
  test_entry({{"op", "force"}, {"call", "wait_stopped"}, {"code", -12}});
  test_entry({{"op", "force"}, {"call", "request_stop"}, {"code", 0}, {"delay_ms", 50}});
  auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(ambrelink_receiver_request_stop_v1(handle), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(50));
  EXPECT_EQ(ambrelink_receiver_wait_stopped_v1(handle, 15000), -12);
  json dumps = test_entry({{"op", "dump"}})["dumps"];
  EXPECT_EQ(dumps["wait_stopped_timeout_ms"], 15000);
  json counts = test_entry({{"op", "counts"}})["counts"];
  EXPECT_EQ(counts["create"], 1);
  EXPECT_EQ(counts["request_stop"], 1);
  EXPECT_EQ(counts["wait_stopped"], 1);
  EXPECT_FALSE(counts.contains("destroy"));
  test_entry({{"op", "force"}, {"call", "wait_stopped"}, {"clear", true}});
  EXPECT_EQ(ambrelink_receiver_wait_stopped_v1(handle, 100), 0);
}

TEST_F(LibraryTest, AirPlayInstanceWithoutItsProgramRunsEveryPathAndReportsItIsUnavailable) {
  test_entry({{"op", "airplay_program"}, {"argv", {"velmora-no-such-uxplay"}}});
  ambrelink_receiver_handle handle = create(AMBRELINK_PROTOCOL_AIRPLAY);
  ASSERT_EQ(ambrelink_receiver_start_v1(handle), 0);
  std::vector<unsigned char> status(80, 0);
  put<std::uint32_t>(status, 0, 80);
  put<std::uint32_t>(status, 4, 1);
  ASSERT_EQ(ambrelink_receiver_get_status_v1(handle, status.data()), 0);
  EXPECT_EQ(get<std::uint32_t>(status.data(), 8), 4u);
  EXPECT_NE(get<std::uint32_t>(status.data(), 12), 0u);
  std::int32_t size = ambrelink_receiver_copy_error_v1(handle, nullptr, 0);
  std::string text(static_cast<std::size_t>(size), '\0');
  ASSERT_EQ(ambrelink_receiver_copy_error_v1(handle, text.data(), size), size);
  EXPECT_EQ(text.substr(0, size - 1), "AirPlay 接收在此版本不可用");

  test_entry({{"op", "set_airplay_status"}, {"state", 2}, {"error", ""}});
  ASSERT_EQ(ambrelink_receiver_get_status_v1(handle, status.data()), 0);
  EXPECT_EQ(get<std::uint32_t>(status.data(), 8), 2u);
  EXPECT_EQ(get<std::uint32_t>(status.data(), 12), 0u);
  EXPECT_EQ(ambrelink_receiver_request_end_playback_v1(handle), 0);
  EXPECT_EQ(ambrelink_receiver_request_stop_v1(handle), 0);
  EXPECT_EQ(ambrelink_receiver_wait_stopped_v1(handle, 1000), 0);
}

TEST_F(LibraryTest, CopyCallsAnswerTheirScriptAndRecordEachCall) {
  ambrelink_receiver_handle handle = create(AMBRELINK_PROTOCOL_DLNA);
  test_entry({{"op", "script_copy"},
              {"call", "copy_metadata_json"},
              {"answers",
               {{{"size", 8}, {"text", "{}"}, {"revision", 3}},
                {{"size", 8}, {"text", "{\"a\":1}"}, {"revision", 7}}}}});
  std::uint64_t revision = 0;
  EXPECT_EQ(ambrelink_receiver_copy_metadata_json_v1(handle, 0, nullptr, 0, &revision), 8);
  EXPECT_EQ(revision, 0u);
  std::string buffer(8, '\0');
  EXPECT_EQ(ambrelink_receiver_copy_metadata_json_v1(handle, 0, buffer.data(), 8, &revision), 8);
  EXPECT_EQ(buffer, std::string("{\"a\":1}") + '\0');
  EXPECT_EQ(revision, 7u);
  // The queue is spent: the instance's own answer (no metadata yet) follows.
  EXPECT_EQ(ambrelink_receiver_copy_metadata_json_v1(handle, 0, nullptr, 0, &revision), 0);

  test_entry({{"op", "script_copy"},
              {"call", "copy_error"},
              {"answers", {{{"size", 4}, {"hex", "ff41"}}}}});
  std::string error(4, '\0');
  EXPECT_EQ(ambrelink_receiver_copy_error_v1(handle, error.data(), 4), 4);
  EXPECT_EQ(error, std::string("\xff"
                               "A\0\0",
                               4));
  json calls = test_entry({{"op", "dump"}})["dumps"]["copy_metadata_json"];
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0]["buffer_null"], true);
  EXPECT_EQ(calls[1]["capacity"], 8);
  EXPECT_EQ(calls[1]["zeroed"], true);
}

TEST_F(LibraryTest, CallbacksAreReachableThroughTheTestEntry) {
  create(AMBRELINK_PROTOCOL_AIRPLAY);
  json opened = test_entry({{"op", "callback"},
                            {"instance", "airplay"},
                            {"call", "command"},
                            {"kind", 2},
                            {"token", 9},
                            {"tracks", {{{"id", 1}, {"codec", 1}}, {{"id", 2}, {"codec", 3}}}}});
  ASSERT_TRUE(opened["ok"].get<bool>()) << opened.dump();
  EXPECT_EQ(opened["code"], 1);
  json result = test_entry({{"op", "callback"},
                            {"instance", "airplay"},
                            {"call", "operation_result"},
                            {"op_id", opened["op_id"]}});
  EXPECT_EQ(result["code"], 0);
  ASSERT_EQ(program_.commands().size(), 1u);
  EXPECT_EQ(program_.commands()[0].token, 9u);
  EXPECT_EQ(program_.commands()[0].track_codecs, (std::vector<std::int32_t>{1, 3}));

  json sample = test_entry({{"op", "callback"},
                            {"instance", "airplay"},
                            {"call", "media_sample"},
                            {"track", 2},
                            {"timestamp", 1999},
                            {"data_hex", "0102"}});
  EXPECT_EQ(sample["code"], 0);
  ASSERT_EQ(program_.samples().size(), 1u);
  EXPECT_EQ(program_.samples()[0].timestamp, 1999);
  EXPECT_EQ(program_.samples()[0].bytes, "\x01\x02");

  json report =
      test_entry({{"op", "callback"}, {"instance", "airplay"}, {"call", "playback_report"}});
  EXPECT_EQ(report["code"], 0);
  EXPECT_EQ(report["token"], 9);
  EXPECT_EQ(report["state"], 3);

  // The scripted session is the instance's playback: an end request stops it.
  EXPECT_EQ(ambrelink_receiver_request_end_playback_v1(handles_[0]), 0);
  ASSERT_EQ(program_.commands().size(), 2u);
  EXPECT_EQ(program_.commands()[1].kind, 11);
  EXPECT_EQ(program_.commands()[1].token, 9u);
  EXPECT_EQ(test_entry({{"op", "counts"}})["counts"]["request_end_playback.airplay"], 1);
  // The mirroring session it stopped is over: nothing plays, and another request sends nothing.
  json instances = test_entry({{"op", "instances"}})["instances"];
  ASSERT_EQ(instances.size(), 1u);
  EXPECT_EQ(instances[0]["token"], 0);
  EXPECT_EQ(ambrelink_receiver_request_end_playback_v1(handles_[0]), 0);
  EXPECT_EQ(program_.commands().size(), 2u);
}

}  // namespace
