// The harness as a child program: the stdio wire forms, the WebSocket bridge on loopback, the
// HTTP assets with the single-page fallback, --data-dir, the harness-only shell log and the
// descriptor limit it raises at start.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "records/json/value.h"
#include "tests/harness/harness_process.h"

namespace velmora::harness {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using testing::HarnessProcess;

std::filesystem::path make_temp_dir() {
  std::string templ = (std::filesystem::temp_directory_path() / "velmora-harness-XXXXXX").string();
  return ::mkdtemp(templ.data());
}

class HarnessStdio : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = make_temp_dir();
    harness_ = std::make_unique<HarnessProcess>(
        std::vector<std::string>{"--stdio", "--data-dir", dir_.string()},
        (dir_ / "stderr.txt").string());
    ASSERT_TRUE(harness_->started());
  }

  void TearDown() override {
    harness_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Sends a call and returns its answer; events that arrive meanwhile go to events_.
  json::Value call(int id,
                   const std::string& cmd,
                   json::Value args = json::Value::object(),
                   const std::string& window = {}) {
    json::Value message{{"id", id}, {"cmd", cmd}, {"args", args}};
    if (!window.empty()) {
      message["window"] = window;
    }
    harness_->write_line(json::write_compact(message));
    return wait_answer(id);
  }

  json::Value wait_answer(const json::Value& id) {
    for (;;) {
      auto line = harness_->read_line();
      if (!line) {
        ADD_FAILURE() << "no answer for id " << id.dump();
        return nullptr;
      }
      auto value = json::parse(*line);
      if (!value) {
        ADD_FAILURE() << "not JSON: " << *line;
        continue;
      }
      if (value->contains("event")) {
        events_.push_back(*value);
        continue;
      }
      if ((*value)["id"] == id) {
        return *value;
      }
      others_.push_back(*value);
    }
  }

  json::Value wait_event(const std::string& name) {
    for (const auto& e : events_) {
      if (e["event"] == name) {
        return e;
      }
    }
    for (;;) {
      auto line = harness_->read_line();
      if (!line) {
        ADD_FAILURE() << "no event " << name;
        return nullptr;
      }
      auto value = json::parse(*line);
      if (value && value->contains("event") && (*value)["event"] == name) {
        return *value;
      }
    }
  }

  std::filesystem::path dir_;
  std::unique_ptr<HarnessProcess> harness_;
  std::vector<json::Value> events_;
  std::vector<json::Value> others_;
};

TEST_F(HarnessStdio, UnknownCommandIsAnsweredNotFound) {
  auto answer = call(1, "nosuch");
  EXPECT_EQ(answer, (json::Value{{"id", 1}, {"ok", false}, {"error", "Command nosuch not found"}}));
}

TEST_F(HarnessStdio, EveryCallGetsExactlyOneAnswer) {
  std::map<int, int> seen;
  for (int id = 1; id <= 30; ++id) {
    harness_->write_line(json::write_compact(json::Value{
        {"id", id}, {"cmd", id % 2 == 0 ? "nosuch" : "plugin:os|platform"}, {"args", {}}}));
  }
  // A last call: when its answer has arrived, every earlier answer has too (main-thread order).
  auto last = call(99, "plugin:app|version");
  EXPECT_EQ(last["result"], "1.5.663");
  for (const auto& answer : others_) {
    ++seen[answer["id"].get<int>()];
  }
  ASSERT_EQ(seen.size(), 30u);
  for (const auto& [id, count] : seen) {
    EXPECT_EQ(count, 1) << "id " << id;
  }
}

TEST_F(HarnessStdio, InvalidLineIsAnsweredWithNullId) {
  harness_->write_line("this is not json");
  auto answer = wait_answer(nullptr);
  EXPECT_EQ(answer["ok"], false);
  EXPECT_TRUE(answer["error"].get<std::string>().starts_with("invalid message"));
}

TEST_F(HarnessStdio, EmittedEventsReachTheStream) {
  auto answer = call(1, "__harness_emit", {{"event", "test-event"}, {"payload", {{"n", 7}}}});
  EXPECT_EQ(answer["ok"], true);
  // ipc::emit posts the delivery to the main thread, so the event follows the answer.
  EXPECT_EQ(wait_event("test-event"),
            (json::Value{{"event", "test-event"}, {"payload", {{"n", 7}}}}));
}

TEST_F(HarnessStdio, ShellLogRecordsTheHiddenMainWindow) {
  auto answer = call(1, "__harness_shell_log");
  ASSERT_TRUE(answer["result"].is_array());
  const auto& first = answer["result"][0];
  EXPECT_EQ(first["op"], "create_window");
  EXPECT_EQ(first["label"], "main");
  EXPECT_EQ(first["visible"], false);
  EXPECT_EQ(first["width"], 1020);
  EXPECT_EQ(first["height"], 670);
  EXPECT_EQ(first["url"], "velmora://app/index.html#/");
}

TEST_F(HarnessStdio, StoreWritesStoreJsonInTheDataDir) {
  EXPECT_EQ(call(1, "plugin:store|load", {{"path", "store.json"}})["ok"], true);
  EXPECT_EQ(
      call(2, "plugin:store|set",
           {{"path", "store.json"}, {"key", "settings"}, {"value", {{"themeMode", "dark"}}}})["ok"],
      true);
  EXPECT_EQ(call(3, "plugin:store|save", {{"path", "store.json"}})["ok"], true);
  auto got = call(4, "plugin:store|get", {{"path", "store.json"}, {"key", "settings"}});
  EXPECT_EQ(got["result"], (json::Value{{"value", {{"themeMode", "dark"}}}, {"exists", true}}));
  std::ifstream in(dir_ / "tv.zuno.velmora.cast.pc" / "store.json");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "{\n  \"settings\": {\n    \"themeMode\": \"dark\"\n  }\n}");
}

TEST_F(HarnessStdio, DataDirBecomesHome) {
  auto answer = call(1, "plugin:path|resolve_directory", {{"directory", "home"}});
  EXPECT_EQ(std::filesystem::path(answer["result"].get<std::string>()),
            std::filesystem::absolute(dir_).lexically_normal());
}

TEST_F(HarnessStdio, DebugLogWindowMayNotCallPlugins) {
  auto answer = call(1, "plugin:os|platform", {}, "debug-log-window");
  EXPECT_EQ(answer["ok"], false);
  EXPECT_EQ(call(2, "plugin:os|platform")["result"], "linux");
}

TEST_F(HarnessStdio, EndOfInputAnswersEveryCallReadBeforeExiting) {
  // Sync, async (answered from the runtime) and unknown commands, input closed at once.
  const char* commands[] = {"get_direct_start_timeout_policy", "debug_video_source_mapping",
                            "nosuch"};
  constexpr int kCalls = 1200;
  std::string calls;
  for (int id = 1; id <= kCalls; ++id) {
    json::Value call{{"id", id}, {"cmd", commands[id % 3]}, {"args", json::Value::object()}};
    if (id % 100 == 0) {  // slower async work, still running when the input ends
      call["cmd"] = "export_logs";
      call["args"]["savePath"] = (dir_ / ("bundle_" + std::to_string(id) + ".zip")).string();
    }
    calls += (id > 1 ? "\n" : "") + json::write_compact(call);
  }
  harness_->write_line(calls);
  harness_->close_stdin();
  std::map<int, int> seen;
  while (auto line = harness_->read_line()) {
    auto value = json::parse(*line);
    ASSERT_TRUE(value) << *line;
    if (value->contains("id")) {
      ++seen[(*value)["id"].get<int>()];
      // Answered by the command itself, not by a responder dropped at exit.
      EXPECT_NE(value->value("error", std::string()), "command was dropped without an answer");
    }
  }
  EXPECT_EQ(harness_->wait_exit(std::chrono::seconds(20)), std::optional<int>(0));
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kCalls));
  for (const auto& [id, count] : seen) {
    EXPECT_EQ(count, 1) << "id " << id;
  }
}

TEST_F(HarnessStdio, EndOfInputEndsTheProgram) {
  harness_->close_stdin();
  EXPECT_EQ(harness_->wait_exit(std::chrono::seconds(20)), std::optional<int>(0));
}

// --monitor gives the headless shell's windows another monitor; a value it cannot read stops the
// harness before anything starts.
TEST(HarnessMonitor, TheFlagSetsTheMonitorEveryWindowIsOn) {
  const auto dir = make_temp_dir();
  {
    HarnessProcess harness(
        {"--stdio", "--data-dir", dir.string(), "--monitor", "2560x1440:2560x1400:1.5"},
        (dir / "stderr.txt").string());
    ASSERT_TRUE(harness.started());
    harness.write_line(R"({"id":1,"cmd":"plugin:window|current_monitor","args":{"label":"main"}})");
    harness.write_line(R"({"id":2,"cmd":"plugin:window|scale_factor","args":{"label":"main"}})");
    std::map<int, json::Value> answers;
    while (answers.size() < 2) {
      auto line = harness.read_line();
      ASSERT_TRUE(line);
      auto value = json::parse(*line);
      if (value && value->contains("id") && (*value)["id"].is_number()) {
        answers[(*value)["id"].get<int>()] = (*value)["result"];
      }
    }
    EXPECT_EQ(answers[1], json::parse(R"({"position":{"x":0,"y":0},"scaleFactor":1.5,)"
                                      R"("size":{"height":1440,"width":2560},)"
                                      R"("workArea":{"height":1400,"width":2560,"x":0,"y":0}})")
                              .value());
    EXPECT_EQ(answers[2], 1.5);
  }
  for (const char* bad :
       {"2560x1440", "2560x1440:2560x1400", "2560x1440:2561x1400:1", "0x1440:0x1400:1",
        "2560x1440:2560x1400:-1", "2560x1440:2560x1400:1.5x", "2560*1440:2560x1400:1"}) {
    SCOPED_TRACE(bad);
    HarnessProcess harness({"--stdio", "--data-dir", dir.string(), "--monitor", bad},
                           (dir / "stderr.txt").string());
    EXPECT_EQ(harness.wait_exit(std::chrono::seconds(20)), 2);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

// The soft limit on descriptors is raised to the hard one at start, whatever the parent left:
// the servers' own caps decide, not 1,024. /proc tells the harness's limits; its log says so once.
TEST(HarnessLimits, TheSoftDescriptorLimitIsRaisedToTheHardOne) {
  rlimit ours{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &ours), 0);
  if (ours.rlim_max != RLIM_INFINITY && ours.rlim_max < 128) {
    GTEST_SKIP() << "hard limit " << ours.rlim_max << " leaves no room to lower the soft one";
  }
  const auto dir = make_temp_dir();
  const rlimit lowered{64, ours.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  auto harness = std::make_unique<HarnessProcess>(
      std::vector<std::string>{"--stdio", "--data-dir", dir.string()},
      (dir / "stderr.txt").string());
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &ours), 0);  // the child has taken the lowered one
  ASSERT_TRUE(harness->started());
  harness->write_line(R"({"id":1,"cmd":"plugin:app|version","args":{}})");
  std::optional<std::string> line;
  while ((line = harness->read_line()) && line->find("\"id\":1") == std::string::npos) {
  }
  ASSERT_TRUE(line) << "the harness never answered";

  std::ifstream limits("/proc/" + std::to_string(harness->pid()) + "/limits");
  std::string row;
  std::string soft;
  std::string hard;
  while (std::getline(limits, row)) {
    if (row.starts_with("Max open files")) {
      std::istringstream(row.substr(std::string_view("Max open files").size())) >> soft >> hard;
    }
  }
  const std::string expected =
      ours.rlim_max == RLIM_INFINITY ? "unlimited" : std::to_string(ours.rlim_max);
  EXPECT_EQ(hard, expected);
  EXPECT_EQ(soft, expected);

  harness->close_stdin();
  EXPECT_EQ(harness->wait_exit(std::chrono::seconds(20)), 0);
  const std::string wanted = "open file limit raised from 64 to " + expected;
  int lines = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator(dir / "tv.zuno.velmora.cast.pc" / "logs")) {
    std::ifstream in(entry.path());
    for (std::string text; std::getline(in, text);) {
      lines += text.find(wanted) != std::string::npos ? 1 : 0;
    }
  }
  EXPECT_EQ(lines, 1);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

// --- over the network ------------------------------------------------------------------------

class HarnessListen : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = make_temp_dir();
    harness_ = std::make_unique<HarnessProcess>(
        std::vector<std::string>{"--listen", "127.0.0.1:0", "--data-dir", dir_.string()},
        (dir_ / "stderr.txt").string());
    ASSERT_TRUE(harness_->started());
    auto first = harness_->read_line();
    ASSERT_TRUE(first.has_value());
    const std::string prefix = "LISTENING http://127.0.0.1:";
    ASSERT_TRUE(first->starts_with(prefix)) << *first;
    ASSERT_TRUE(first->ends_with("/")) << *first;
    port_ = static_cast<unsigned short>(
        std::stoi(first->substr(prefix.size(), first->size() - prefix.size() - 1)));
    ASSERT_NE(port_, 0);
  }

  void TearDown() override {
    harness_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  http::response<http::string_body> get(const std::string& target,
                                        http::verb verb = http::verb::get) {
    tcp::socket socket(ioc_);
    socket.connect({asio::ip::make_address("127.0.0.1"), port_});
    http::request<http::string_body> request{verb, target, 11};
    request.set(http::field::host, "127.0.0.1");
    http::write(socket, request);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.skip(verb == http::verb::head);
    http::read(socket, buffer, parser);
    return parser.release();
  }

  std::unique_ptr<websocket::stream<tcp::socket>> open_ws(const std::string& target = "/ipc") {
    auto ws = std::make_unique<websocket::stream<tcp::socket>>(ioc_);
    ws->next_layer().connect({asio::ip::make_address("127.0.0.1"), port_});
    ws->handshake("127.0.0.1", target);
    return ws;
  }

  // Reads until the answer with `id`; events go to `events`.
  static json::Value read_answer(websocket::stream<tcp::socket>& ws,
                                 const json::Value& id,
                                 std::vector<json::Value>* events = nullptr) {
    for (;;) {
      beast::flat_buffer buffer;
      ws.read(buffer);
      auto value = json::parse(beast::buffers_to_string(buffer.data()));
      if (!value) {
        ADD_FAILURE() << "not JSON";
        return nullptr;
      }
      if (value->contains("event")) {
        if (events) {
          events->push_back(*value);
        }
        continue;
      }
      if ((*value)["id"] == id) {
        return *value;
      }
    }
  }

  static json::Value read_event(websocket::stream<tcp::socket>& ws, const std::string& name) {
    for (;;) {
      beast::flat_buffer buffer;
      ws.read(buffer);
      auto value = json::parse(beast::buffers_to_string(buffer.data()));
      if (value && value->value("event", std::string()) == name) {
        return *value;
      }
    }
  }

  std::filesystem::path dir_;
  std::unique_ptr<HarnessProcess> harness_;
  asio::io_context ioc_;
  unsigned short port_ = 0;
};

TEST_F(HarnessListen, WebSocketRoundTrip) {
  auto ws = open_ws();
  ws->write(asio::buffer(std::string(R"({"id":1,"cmd":"nosuch","args":{}})")));
  EXPECT_EQ(read_answer(*ws, 1),
            (json::Value{{"id", 1}, {"ok", false}, {"error", "Command nosuch not found"}}));
  ws->write(asio::buffer(std::string(R"({"id":"two","cmd":"plugin:app|version"})")));
  EXPECT_EQ(read_answer(*ws, "two"),
            (json::Value{{"id", "two"}, {"ok", true}, {"result", "1.5.663"}}));
}

TEST_F(HarnessListen, EventsReachEveryClient) {
  auto a = open_ws();
  auto b = open_ws("/ipc?window=tv-console");
  // Both are attached once each has had an answer.
  a->write(asio::buffer(std::string(R"({"id":1,"cmd":"plugin:os|platform"})")));
  EXPECT_EQ(read_answer(*a, 1)["result"], "linux");
  b->write(asio::buffer(std::string(R"({"id":1,"cmd":"plugin:os|platform"})")));
  EXPECT_EQ(read_answer(*b, 1)["result"], "linux");
  a->write(asio::buffer(
      std::string(R"({"id":2,"cmd":"__harness_emit","args":{"event":"ping","payload":[1,2]}})")));
  EXPECT_EQ(read_event(*a, "ping")["payload"], json::Value({1, 2}));
  EXPECT_EQ(read_event(*b, "ping")["payload"], json::Value({1, 2}));
}

TEST_F(HarnessListen, ClientWindowComesFromTheQuery) {
  auto ws = open_ws("/ipc?window=debug-log-window");
  ws->write(asio::buffer(std::string(R"({"id":1,"cmd":"plugin:os|platform"})")));
  EXPECT_EQ(read_answer(*ws, 1)["ok"], false);
}

TEST_F(HarnessListen, ServesTheEmbeddedPageWithSpaFallback) {
  auto root = get("/");
  EXPECT_EQ(root.result(), http::status::ok);
  EXPECT_EQ(root[http::field::content_type], "text/html; charset=utf-8");
  EXPECT_NE(root.body().find("<html"), std::string::npos);
  EXPECT_FALSE(root["Content-Security-Policy"].empty());
  auto route = get("/phone-receiver?x=1");
  EXPECT_EQ(route.result(), http::status::ok);
  EXPECT_EQ(route.body(), root.body());
  EXPECT_EQ(get("/assets/missing-file.js").result(), http::status::not_found);
  auto head = get("/index.html", http::verb::head);
  EXPECT_EQ(head.result(), http::status::ok);
  EXPECT_EQ(head[http::field::content_length], std::to_string(root.body().size()));
  EXPECT_EQ(get("/", http::verb::post).result(), http::status::method_not_allowed);
}

TEST_F(HarnessListen, SigtermEndsCleanly) {
  harness_->send_signal(SIGTERM);
  EXPECT_EQ(harness_->wait_exit(std::chrono::seconds(20)), std::optional<int>(0));
}

}  // namespace
}  // namespace velmora::harness
