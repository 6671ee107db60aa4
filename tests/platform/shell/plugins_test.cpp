// Plugin commands through PluginHost over the headless shell: capability, store, fs scope, the
// HTTP allow list (with a fake transfer), dialogs, window and os commands.
#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "fakes/loopback_http_server.h"
#include "fakes/thread_names.h"
#include "platform/shell/headless_shell.h"
#include "platform/shell/plugins.h"
#include "tests/platform/shell/env_guard.h"

namespace velmora::shell {
namespace {

struct Answer {
  bool ok = false;
  json::Value value;
};

class Plugins : public ::testing::Test {
protected:
  void SetUp() override {
    config_ = default_app_config();
    config_.assets = AssetStore::from_plain({{"/index.html", "x"}});
    shell_ = create_headless_shell(config_, {});
    host_ = std::make_unique<PluginHost>(*shell_, config_, home_.dir() / "data");
    host_->set_fs_scope({home_.dir().string()});
  }

  // Calls and waits (the answer may come from another thread, e.g. http).
  Answer call(const std::string& cmd,
              json::Value args = json::Value::object(),
              const std::string& window = "main") {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    host_->call(window, cmd, std::move(args), ipc::Responder([promise](bool ok, json::Value v) {
                  promise->set_value({ok, std::move(v)});
                }));
    return future.get();
  }

  testing::TempHome home_;
  AppConfig config_;
  HeadlessShellPtr shell_;
  std::unique_ptr<PluginHost> host_;
};

TEST_F(Plugins, CapabilityRefusesUnlistedCommandsAndWindows) {
  auto a = call("plugin:window|set_title", {{"value", "x"}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "window.set_title not allowed. Command not found");
  auto b = call("plugin:os|platform", {}, "debug-log-window");
  EXPECT_FALSE(b.ok);
  auto c = call("plugin:nonsense");
  EXPECT_EQ(c.value, "Command plugin:nonsense not found");
}

TEST_F(Plugins, AppAndOs) {
  EXPECT_EQ(call("plugin:app|version").value, "1.5.663");
  EXPECT_EQ(call("plugin:app|name").value, "Velmora投屏");
  EXPECT_EQ(call("plugin:os|platform").value, "linux");
  EXPECT_EQ(call("plugin:os|family").value, "unix");
  EXPECT_EQ(call("plugin:os|exe_extension").value, "");
  ::setenv("LANG", "zh_CN.UTF-8", 1);
  EXPECT_EQ(call("plugin:os|locale").value, "zh-CN");
}

TEST_F(Plugins, StoreRoundTripAndChangeEvent) {
  std::vector<std::string> events;
  shell_->set_event_observer(
      [&](const std::string&, const std::string& name, const json::Value& payload) {
        events.push_back(name + ":" + payload.dump());
      });
  EXPECT_TRUE(call("plugin:store|load", {{"path", "store.json"}}).ok);
  EXPECT_TRUE(
      call("plugin:store|set",
           {{"path", "store.json"}, {"key", "last_device"}, {"value", {{"ip", "10.0.0.9"}}}})
          .ok);
  EXPECT_EQ(call("plugin:store|get", {{"path", "store.json"}, {"key", "last_device"}}).value,
            (json::Value{{"value", {{"ip", "10.0.0.9"}}}, {"exists", true}}));
  EXPECT_EQ(call("plugin:store|get", {{"path", "store.json"}, {"key", "nope"}}).value,
            (json::Value{{"value", nullptr}, {"exists", false}}));
  EXPECT_EQ(call("plugin:store|keys", {{"path", "store.json"}}).value,
            json::Value({"last_device"}));
  EXPECT_EQ(call("plugin:store|entries", {{"path", "store.json"}}).value,
            json::Value::array({json::Value::array({"last_device", {{"ip", "10.0.0.9"}}})}));
  EXPECT_TRUE(call("plugin:store|save", {{"path", "store.json"}}).ok);
  EXPECT_TRUE(std::filesystem::exists(home_.dir() / "data" / "store.json"));
  EXPECT_EQ(call("plugin:store|delete", {{"path", "store.json"}, {"key", "last_device"}}).value,
            true);
  EXPECT_EQ(call("plugin:store|length", {{"path", "store.json"}}).value, 0);
  EXPECT_FALSE(call("plugin:store|get", {{"path", "../x.json"}, {"key", "a"}}).ok);
  EXPECT_FALSE(call("plugin:store|get", {{"path", "store.json"}}).ok);  // no key
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(
      events[0],
      R"(store://change:{"exists":true,"key":"last_device","path":"store.json","value":{"ip":"10.0.0.9"}})");
}

TEST_F(Plugins, FsStaysInsideItsScope) {
  auto file = (home_.dir() / "Videos" / "note.txt").string();
  EXPECT_TRUE(call("plugin:fs|write_text_file", {{"path", file}, {"contents", "你好"}}).ok);
  EXPECT_EQ(call("plugin:fs|read_text_file", {{"path", file}}).value, "你好");
  EXPECT_EQ(call("plugin:fs|exists", {{"path", file}}).value, true);
  auto listing = call("plugin:fs|read_dir", {{"path", (home_.dir() / "Videos").string()}});
  ASSERT_TRUE(listing.ok);
  EXPECT_EQ(listing.value[0]["name"], "note.txt");
  EXPECT_EQ(listing.value[0]["isFile"], true);
  auto outside = call("plugin:fs|read_text_file", {{"path", "/etc/passwd"}});
  EXPECT_FALSE(outside.ok);
  EXPECT_EQ(outside.value, "forbidden path: /etc/passwd");
  auto sneaky = call("plugin:fs|read_text_file",
                     {{"path", (home_.dir() / ".." / ".." / "etc" / "passwd").string()}});
  EXPECT_FALSE(sneaky.ok);
  EXPECT_FALSE(call("plugin:fs|rename", {{"oldPath", file}, {"newPath", "/tmp/../etc/x"}}).ok);
  EXPECT_FALSE(call("plugin:fs|read_file", {}).ok);
  EXPECT_TRUE(call("plugin:fs|write_file", {{"path", file}, {"data", {104, 105}}}).ok);
  EXPECT_EQ(call("plugin:fs|read_file", {{"path", file}}).value, json::Value({104, 105}));
}

TEST_F(Plugins, FsWriteFileRefusesBadDataAndLeavesTheFileAlone) {
  const auto dir = home_.dir() / "out";
  const auto kept = dir / "kept.bin";
  ASSERT_TRUE(call("plugin:fs|write_file", {{"path", kept.string()}, {"data", "previous"}}).ok);
  const std::string invalid = "invalid args `data` for command `write_file`: ";

  struct Case {
    json::Value args;
    std::string failure;
  };

  const Case cases[] = {
      {{{"data", "@@ not base64 @@ QUJD"}, {"encoding", "base64"}},
       invalid + "invalid base64 text"},
      {{{"data", "QUJD QUJD"}, {"encoding", "base64"}}, invalid + "invalid base64 text"},
      {{{"data", "QUJ"}, {"encoding", "base64"}}, invalid + "invalid base64 text"},
      {{{"data", "QQ=A"}, {"encoding", "base64"}}, invalid + "invalid base64 text"},
      {{{"data", "QR=="}, {"encoding", "base64"}}, invalid + "invalid base64 text"},
      {{{"data", "QUJD-_=="}, {"encoding", "base64"}}, invalid + "invalid base64 text"},
      {{{"data", {65, 300, -1, "z", 66}}}, invalid + "invalid value: integer `300`, expected u8"},
      {{{"data", {65, -1}}}, invalid + "invalid value: integer `-1`, expected u8"},
      {{{"data", {65, "z"}}}, invalid + "invalid type: string \"z\", expected u8"},
      {{{"data", {65, 1.5}}}, invalid + "invalid type: floating point `1.5`, expected u8"},
      {{{"data", {{"a", 1}}}}, invalid + "invalid type: expected a byte array or a text"},
      {json::Value::object(), invalid + "command write_file missing required key data"},
  };
  auto contents = [](const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::pair<std::filesystem::path, bool> targets[] = {{dir / "new.bin", false}, {kept, true}};
  for (const auto& [target, existing] : targets) {
    for (const auto& c : cases) {
      SCOPED_TRACE(target.string() + " " + c.args.dump());
      json::Value args = c.args;
      args["path"] = target.string();
      auto a = call("plugin:fs|write_file", args);
      EXPECT_FALSE(a.ok);
      EXPECT_EQ(a.value, c.failure);
      if (existing) {
        EXPECT_EQ(contents(target), "previous");
      } else {
        EXPECT_FALSE(std::filesystem::exists(target));
      }
    }
  }
  EXPECT_FALSE(std::filesystem::exists(home_.dir() / "fresh"));
  auto in_new_folder = (home_.dir() / "fresh" / "x.bin").string();
  EXPECT_FALSE(call("plugin:fs|write_file", {{"path", in_new_folder}, {"data", {1, 256}}}).ok);
  EXPECT_FALSE(std::filesystem::exists(home_.dir() / "fresh"));  // no folder made either

  const std::pair<std::string, std::string> decodings[] = {
      {"QUJD", "ABC"}, {"QUI=", "AB"}, {"QQ==", "A"}, {"", ""}, {"/+8=", "\xff\xef"}};
  for (const auto& [data, bytes] : decodings) {
    SCOPED_TRACE(data);
    auto a = call("plugin:fs|write_file",
                  {{"path", kept.string()}, {"data", data}, {"encoding", "base64"}});
    ASSERT_TRUE(a.ok) << a.value;
    EXPECT_EQ(contents(kept), bytes);
  }
}

TEST_F(Plugins, HttpFetchHonoursTheAllowList) {
  std::vector<std::string> fetched;
  host_->set_http_fetcher([&](const HttpRequest& r) -> std::expected<HttpResponse, std::string> {
    fetched.push_back(r.method + " " + r.url);
    HttpResponse response;
    response.status = 200;
    response.status_text = "OK";
    response.url = r.url;
    response.headers = {{"content-type", "application/json"}};
    response.body = R"({"code":0})";
    return response;
  });
  std::string allowed = "http://" + std::string(api_host()) +
                        "/orvaneapi/api/plugin/v1/appVer/latest?channel=official";
  auto ok = call("plugin:http|fetch", {{"url", allowed}, {"headers", {{"x-a", "1"}}}});
  ASSERT_TRUE(ok.ok) << ok.value;
  EXPECT_EQ(ok.value["status"], 200);
  EXPECT_EQ(ok.value["body"], R"({"code":0})");
  EXPECT_EQ(ok.value["headers"][0], json::Value({"content-type", "application/json"}));
  auto refused = call("plugin:http|fetch", {{"url", "https://evil.example/steal"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "url not allowed on the configured scope: https://evil.example/steal");
  EXPECT_EQ(fetched, std::vector<std::string>{"GET " + allowed});
}

TEST_F(Plugins, DestroyingTheHostEndsAndWaitsForTransfersInFlight) {
  const auto threads_before = velmora::testing::thread_names().size();
  auto server = std::make_unique<velmora::testing::LoopbackHttpServer>(
      [](const velmora::testing::HttpExchange&) {
        velmora::testing::CannedReply reply;
        reply.stall = true;
        return reply;
      });
  // The real transfer, sent to the stalling server whatever the allowed address.
  host_->set_http_fetcher(
      [curl = make_curl_fetcher({}), url = server->base() + "/stall"](const HttpRequest& r) {
        HttpRequest to_loopback = r;
        to_loopback.url = url;
        return curl(to_loopback);
      });
  auto answer = std::make_shared<std::promise<Answer>>();
  auto answered = answer->get_future();
  std::string allowed =
      "http://" + std::string(api_host()) + "/orvaneapi/api/plugin/v1/appVer/latest";
  host_->call("main", "plugin:http|fetch", {{"url", allowed}, {"timeoutMs", 600000}},
              ipc::Responder([answer](bool ok, json::Value v) {
                answer->set_value({ok, std::move(v)});
              }));
  ASSERT_TRUE(server->wait_for_requests(1));
  host_.reset();  // returns only once the transfer has ended
  ASSERT_EQ(answered.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  auto a = answered.get();
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.value.get<std::string>().find("error sending request for url"), std::string::npos)
      << a.value;
  EXPECT_TRUE(server->wait_for_stalled_disconnects(1));
  server.reset();
  EXPECT_EQ(velmora::testing::thread_count_after_join(threads_before), threads_before)
      << "the fetch threads are joined";
}

TEST_F(Plugins, ShellOpenGoesToTheOpener) {
  EXPECT_TRUE(call("plugin:shell|open", {{"path", "https://www.example.com/help"}}).ok);
  EXPECT_FALSE(call("plugin:shell|open", {{"path", "javascript:alert(1)"}}).ok);
  EXPECT_TRUE(call("plugin:shell|open", {{"path", "/home/u/a.mp4"}}).ok);
  auto calls = shell_->recorded_calls();
  EXPECT_EQ(calls[0], (json::Value{{"op", "open_url"}, {"url", "https://www.example.com/help"}}));
  EXPECT_EQ(calls[1], (json::Value{{"op", "open_path"}, {"path", "/home/u/a.mp4"}}));
}

TEST_F(Plugins, WindowCommandsActOnTheCallerOrTheNamedWindow) {
  shell_->set_run_event_handler([&](RunEvent e) {
    if (e != RunEvent::ready) {
      return;
    }
    EXPECT_TRUE(call("plugin:window|minimize").ok);
    EXPECT_EQ(call("plugin:window|is_minimized").value, true);
    EXPECT_TRUE(call("plugin:window|internal_toggle_maximize", {{"label", "main"}}).ok);
    EXPECT_EQ(call("plugin:window|is_maximized").value, true);
    EXPECT_EQ(call("plugin:window|inner_size").value,
              (json::Value{{"width", 1020}, {"height", 670}}));
    EXPECT_FALSE(call("plugin:window|show", {{"label", "tv-console"}}).ok);
    EXPECT_TRUE(
        call("plugin:window|create", {{"label", "tv-console"}, {"url", "index.html#/tv"}}).ok);
    EXPECT_EQ(shell_->window_states()["tv-console"]["url"], "velmora://app/index.html#/tv");
    EXPECT_FALSE(
        call("plugin:window|create", {{"label", "evil"}, {"url", "https://evil.example/"}}).ok);
    shell_->exit(0);
  });
  EXPECT_EQ(shell_->run(), 0);
}

// A decorated window's frame is larger than its client area and starts above and left of it;
// an undecorated one is all client area.
TEST_F(Plugins, WindowGeometryTellsTheFrameFromTheClientArea) {
  shell_->set_run_event_handler([&](RunEvent e) {
    if (e != RunEvent::ready) {
      return;
    }
    EXPECT_TRUE(call("plugin:window|set_position", {{"value", {{"x", 100}, {"y", 50}}}}).ok);
    struct Row {
      bool decorated;
      json::Value inner_size, outer_size, inner_position, outer_position;
    };
    const Row rows[] = {
        {true,
         {{"width", 1020}, {"height", 670}},
         {{"width", 1022}, {"height", 701}},
         {{"x", 101}, {"y", 80}},
         {{"x", 100}, {"y", 50}}},
        {false,
         {{"width", 1020}, {"height", 670}},
         {{"width", 1020}, {"height", 670}},
         {{"x", 100}, {"y", 50}},
         {{"x", 100}, {"y", 50}}},
    };
    for (const auto& row : rows) {
      SCOPED_TRACE(row.decorated ? "decorated" : "undecorated");
      ASSERT_TRUE(shell_->set_decorations("main", row.decorated));
      EXPECT_EQ(call("plugin:window|inner_size").value, row.inner_size);
      EXPECT_EQ(call("plugin:window|outer_size").value, row.outer_size);
      EXPECT_EQ(call("plugin:window|inner_position").value, row.inner_position);
      EXPECT_EQ(call("plugin:window|outer_position").value, row.outer_position);
    }
    EXPECT_EQ(call("plugin:window|current_monitor").value,
              (json::Value{{"position", {{"x", 0}, {"y", 0}}},
                           {"size", {{"width", 1920}, {"height", 1080}}},
                           {"scaleFactor", 1.0},
                           {"workArea", {{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1040}}}}));
    auto missing = call("plugin:window|outer_size", {{"label", "tv-console"}});
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.value, "window not found: tv-console");
    shell_->exit(0);
  });
  EXPECT_EQ(shell_->run(), 0);
}

// Moves and resizes reach the window handler and that window's page once per change.
TEST_F(Plugins, MovesAndResizesReachTheWindowsOwnPage) {
  std::vector<std::string> pages;
  std::vector<std::string> handled;
  shell_->set_event_observer(
      [&](const std::string& label, const std::string& name, const json::Value& payload) {
        pages.push_back(label + " " + name + " " + payload.dump());
      });
  shell_->set_window_event_handler([&](const WindowEvent& e) {
    if (e.kind == WindowEventKind::moved) {
      handled.push_back(e.label + " moved " + std::to_string(e.position.x) + "," +
                        std::to_string(e.position.y));
    } else if (e.kind == WindowEventKind::resized) {
      handled.push_back(e.label + " resized " + std::to_string(e.size.width) + "x" +
                        std::to_string(e.size.height));
    }
    return CloseAction::proceed;
  });
  shell_->set_run_event_handler([&](RunEvent e) {
    if (e != RunEvent::ready) {
      return;
    }
    ASSERT_TRUE(
        call("plugin:window|create", {{"label", "tv-console"}, {"url", "index.html#/tv"}}).ok);
    const json::Value to{{"x", 40}, {"y", 30}};
    EXPECT_TRUE(call("plugin:window|set_position", {{"value", to}}, "tv-console").ok);
    EXPECT_TRUE(call("plugin:window|set_position", {{"value", to}}, "tv-console").ok);
    EXPECT_TRUE(
        call("plugin:window|set_size", {{"value", {{"width", 896}, {"height", 540}}}}, "tv-console")
            .ok);
    EXPECT_TRUE(
        call("plugin:window|set_size", {{"value", {{"width", 800}, {"height", 600}}}}, "tv-console")
            .ok);
    shell_->exit(0);
  });
  EXPECT_EQ(shell_->run(), 0);
  // The new window starts at 800 x 600: the second size changes nothing, nor the second move.
  EXPECT_EQ(pages, (std::vector<std::string>{
                       R"(tv-console velmora://move {"x":40,"y":30})",
                       R"(tv-console velmora://resize {"height":540,"width":896})",
                       R"(tv-console velmora://resize {"height":600,"width":800})",
                   }));
  EXPECT_EQ(handled,
            (std::vector<std::string>{"tv-console moved 40,30", "tv-console resized 896x540",
                                      "tv-console resized 800x600"}));
}

TEST_F(Plugins, DialogAnswersHaveTheirShapes) {
  shell_->push_file_dialog_answer(std::vector<std::string>{"/a", "/b"});
  shell_->push_file_dialog_answer(std::vector<std::string>{"/c"});
  shell_->push_file_dialog_answer(std::nullopt);
  shell_->push_message_answer(true);
  std::vector<json::Value> answers;
  shell_->set_run_event_handler([&](RunEvent e) {
    if (e != RunEvent::ready) {
      return;
    }
    auto collect = [&](bool, json::Value v) {
      answers.push_back(v);
      if (answers.size() == 4) {
        shell_->exit(0);
      }
    };
    host_->call("main", "plugin:dialog|open", {{"multiple", true}}, ipc::Responder(collect));
    host_->call("main", "plugin:dialog|save", {{"defaultPath", "/c"}}, ipc::Responder(collect));
    host_->call("main", "plugin:dialog|open", {{"options", {{"directory", true}}}},
                ipc::Responder(collect));
    host_->call("main", "plugin:dialog|ask", {{"message", "确定?"}}, ipc::Responder(collect));
  });
  EXPECT_EQ(shell_->run(), 0);
  EXPECT_EQ(answers, (std::vector<json::Value>{json::Value({"/a", "/b"}), "/c", nullptr, true}));
  auto calls = shell_->recorded_calls();
  std::vector<std::string> modes;
  for (const auto& c : calls) {
    if (c["op"] == "file_dialog") {
      modes.push_back(c["mode"]);
    }
    if (c["op"] == "message") {
      EXPECT_EQ(c["buttons"], "yes_no");
    }
  }
  EXPECT_EQ(modes, (std::vector<std::string>{"open_files", "save_file", "pick_folder"}));
}

TEST_F(Plugins, AutostartPlugin) {
  EXPECT_EQ(call("plugin:autostart|is_enabled").value, false);
  EXPECT_TRUE(call("plugin:autostart|enable").ok);
  EXPECT_EQ(call("plugin:autostart|is_enabled").value, true);
  EXPECT_TRUE(call("plugin:autostart|disable").ok);
  EXPECT_EQ(call("plugin:autostart|is_enabled").value, false);
}

TEST_F(Plugins, PathDirectories) {
  EXPECT_EQ(call("plugin:path|resolve_directory", {{"directory", "home"}}).value,
            home_.dir().string());
  EXPECT_EQ(call("plugin:path|resolve_directory", {{"directory", "video"}}).value,
            (home_.dir() / "Videos").string());
  EXPECT_EQ(call("plugin:path|resolve_directory", {{"directory", "appLog"}}).value,
            (home_.dir() / ".local/share/tv.zuno.velmora.cast.pc/logs").string());
  EXPECT_FALSE(call("plugin:path|resolve_directory", {{"directory", "nowhere"}}).ok);

  // The page's getters: both application-data folders are one.
  const std::string data = (home_.dir() / ".local/share/tv.zuno.velmora.cast.pc").string();
  EXPECT_EQ(call("plugin:path|video_dir").value, (home_.dir() / "Videos").string());
  EXPECT_EQ(call("plugin:path|home_dir").value, home_.dir().string());
  EXPECT_EQ(call("plugin:path|app_data_dir").value, data);
  EXPECT_EQ(call("plugin:path|app_local_data_dir").value, data);
}

// The console's default save folder: the user's XDG download folder, else ~/Downloads.
TEST_F(Plugins, DownloadDirFollowsUserDirs) {
  struct Case {
    const char* name;
    const char* user_dirs;  // nullptr: no user-dirs.dirs at all
    std::string expected;
  };

  const std::string home = home_.dir().string();
  const Case cases[] = {
      {"no file", nullptr, home + "/Downloads"},
      {"quoted with $HOME", "XDG_DESKTOP_DIR=\"$HOME/Desk\"\nXDG_DOWNLOAD_DIR=\"$HOME/下载\"\n",
       home + "/下载"},
      {"absolute", "XDG_DOWNLOAD_DIR=\"/srv/incoming\"\n", "/srv/incoming"},
      {"other keys only", "XDG_MUSIC_DIR=\"$HOME/Music\"\n", home + "/Downloads"},
      {"relative value ignored", "XDG_DOWNLOAD_DIR=\"dl\"\n", home + "/Downloads"},
  };
  std::filesystem::create_directories(home_.dir() / ".config");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = home_.dir() / ".config" / "user-dirs.dirs";
    std::filesystem::remove(file);
    if (c.user_dirs != nullptr) {
      std::ofstream(file) << c.user_dirs;
    }
    auto a = call("plugin:path|download_dir");
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.value, c.expected);
  }
}

}  // namespace
}  // namespace velmora::shell
