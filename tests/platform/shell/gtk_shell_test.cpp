// The GTK shell under Xvfb: a real window with a WebKit view loads a test page from the app
// scheme, calls in through the script message handler and gets answers and events back through
// evaluate_javascript. Skipped without DISPLAY (test.sh starts Xvfb and a session bus).
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/shell/app_config.h"
#include "platform/shell/shell.h"
#include "tests/platform/shell/env_guard.h"
#include "tests/platform/shell/shell_watchdog.h"

namespace velmora::shell {
namespace {

constexpr const char* kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><script type="module" crossorigin src="/assets/test.js"></script>
<script>window.inlineRan = true;</script></head><body>bridge test</body></html>)";

// A module with an import, as Vite emits it.
constexpr const char* kDep = "export const three = 3;";

constexpr const char* kScript = R"JS(
import { three } from "./dep.js";
const ipc = window.__VELMORA_IPC__;
const report = (step, value) => ipc.invoke("report", { step, value });
(async () => {
  try {
    const echoed = await ipc.invoke("echo", { text: "h\u00e9llo \u2028 \"q\"", n: three });
    await report("echo", echoed);
    let failed = null;
    try { await ipc.invoke("nosuch", {}); } catch (e) { failed = e; }
    await report("error", failed);
    await report("plugin", await ipc.invoke("plugin:app|version", {}));
    await report("inline", window.inlineRan === true);
    const urls = await ipc.invoke("paths", {});
    const loads = (src) => new Promise((done) => {
      const img = new Image();
      img.onload = () => done(true);
      img.onerror = () => done(false);
      img.src = src;
    });
    await report("file", { inside: await loads(urls.inside), outside: await loads(urls.outside),
                           nul: await loads(urls.nul), link: await loads(urls.link) });
    window.location.href = "file:///etc/passwd";
    setTimeout(async () => {
      await report("after-nav", window.location.href);
      ipc.listen("ping", (payload, name) => report("event", { name, payload }));
      await report("listening", ipc.windowLabel);
    }, 300);
  } catch (e) {
    report("exception", String(e));
  }
})();
)JS";

TEST(GtkShell, BridgeRoundTripThroughWebKit) {
  if (std::getenv("DISPLAY") == nullptr) {
    GTEST_SKIP() << "no DISPLAY";
  }
  testing::TempHome home;
  AppConfig config = default_app_config();
  config.assets = AssetStore::from_plain({{"/index.html", "<html></html>"},
                                          {"/test.html", kPage},
                                          {"/assets/test.js", kScript},
                                          {"/assets/dep.js", kDep}});
  config.windows.clear();
  WindowOptions window;
  window.label = kMainWindow;
  window.url = "velmora://app/test.html";
  window.title = "bridge test";
  window.size = {400, 300};
  window.visible = true;
  config.windows.push_back(window);

  // A 1x1 PNG inside HOME (in scope) and the same picture outside it.
  static constexpr unsigned char kPng[] = {
      0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
      0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x04, 0x00, 0x00,
      0x00, 0xb5, 0x1c, 0x0c, 0x02, 0x00, 0x00, 0x00, 0x0b, 0x49, 0x44, 0x41, 0x54, 0x78,
      0xda, 0x63, 0x64, 0x60, 0x00, 0x00, 0x00, 0x06, 0x00, 0x02, 0x30, 0x81, 0xd0, 0x2f,
      0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
  auto inside = home.dir() / "Pictures" / "dot 1.png";
  testing::TempHome elsewhere_owner;  // a second folder, then HOME is pointed back
  auto outside = elsewhere_owner.dir() / "dot.png";
  ::setenv("HOME", home.dir().c_str(), 1);
  std::filesystem::create_directories(inside.parent_path());
  std::filesystem::create_directory_symlink(outside.parent_path(), inside.parent_path() / "out");
  for (const auto& file : {inside, outside}) {
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(kPng), sizeof kPng);
  }

  GtkShellOptions options;
  options.single_instance = false;
  auto shell = make_gtk_shell(config, {"velmora_shell_gtk_test"}, options);
  std::map<std::string, json::Value> steps;
  std::vector<std::string> order;
  bool close_prevented = false;

  shell->set_window_event_handler([&](const WindowEvent& e) {
    if (e.kind == WindowEventKind::close_requested && e.label == kMainWindow) {
      close_prevented = true;
      (void)shell->hide(kMainWindow);
      return CloseAction::prevent;
    }
    return CloseAction::proceed;
  });
  ipc::set_call_handler([&](ipc::Call call, ipc::Responder responder) {
    EXPECT_EQ(call.window, kMainWindow);
    const auto& args = std::get<json::Value>(call.payload);
    if (call.cmd == "echo") {
      std::move(responder).ok(args);
      return;
    }
    if (call.cmd == "paths") {
      // "%2F" keeps the dot segments from the URL parser; "%00" would end the path early.
      auto opaque = [](const std::string& path) {
        std::string out = "velmora-file://localhost/";
        for (char c : path.substr(1)) {
          out += c == '/' ? std::string("%2F") : c == '\0' ? std::string("%00") : std::string(1, c);
        }
        return out;
      };
      const std::string nul =
          home.dir().string() + "/../" + outside.parent_path().filename().string() + "/dot.png" +
          std::string(1, '\0') + "/../../" + home.dir().filename().string() + "/Pictures/dot 1.png";
      std::move(responder).ok({{"inside", "velmora-file://localhost" + inside.string()},
                               {"outside", "velmora-file://localhost" + outside.string()},
                               {"nul", opaque(nul)},
                               {"link", opaque((home.dir() / "Pictures/out/dot.png").string())}});
      return;
    }
    if (call.cmd != "report") {
      std::move(responder).fail("Command " + call.cmd + " not found");
      return;
    }
    std::string step = args["step"];
    order.push_back(step);
    steps[step] = args["value"];
    std::move(responder).ok(nullptr);
    if (step == "listening") {
      shell->emit_to_all("ping", {{"x", 1}});
    } else if (step == "event" || step == "exception") {
      EXPECT_TRUE(shell->close(kMainWindow));  // the handler hides it instead
      EXPECT_TRUE(shell->window_exists(kMainWindow));
      EXPECT_EQ(shell->is_visible(kMainWindow), false);
      shell->exit(0);
    }
  });

  int code = 0;
  {
    testing::Watchdog watchdog(*shell, std::chrono::seconds(90));
    code = shell->run();
  }
  ipc::set_call_handler(nullptr);
  EXPECT_EQ(code, 0) << "the page did not finish (2: timed out)";
  EXPECT_EQ(steps["exception"], nullptr);
  EXPECT_EQ(steps["echo"], (json::Value{{"text", "h\u00e9llo \u2028 \"q\""}, {"n", 3}}));
  EXPECT_EQ(steps["error"], "Command nosuch not found");
  EXPECT_EQ(steps["plugin"], "1.5.663");
  EXPECT_EQ(steps["inline"], false) << "the content-security policy lets inline scripts run";
  EXPECT_EQ(steps["file"],
            (json::Value{{"inside", true}, {"outside", false}, {"nul", false}, {"link", false}}));
  EXPECT_EQ(steps["after-nav"], "velmora://app/test.html");
  EXPECT_EQ(steps["listening"], "main");
  EXPECT_EQ(steps["event"], (json::Value{{"name", "ping"}, {"payload", {{"x", 1}}}}));
  EXPECT_TRUE(close_prevented);
}

TEST(GtkShell, TrayEntriesChangeWithoutReportingChoices) {
  if (std::getenv("DISPLAY") == nullptr) {
    GTEST_SKIP() << "no DISPLAY";
  }
  testing::TempHome home;
  AppConfig config = default_app_config();
  config.windows.clear();
  config.assets = AssetStore::from_plain({});
  GtkShellOptions options;
  options.single_instance = false;
  auto shell = make_gtk_shell(config, {"velmora_shell_gtk_test"}, options);
  std::vector<std::string> chosen;
  shell->set_menu_handler([&](const std::string& id) { chosen.push_back(id); });
  shell->set_run_event_handler([&](RunEvent e) {
    if (e != RunEvent::ready) {
      return;
    }
    TrayOptions tray;
    tray.icon.width = 32;
    tray.icon.height = 32;
    tray.icon.rgba.assign(32 * 32 * 4, 200);
    MenuEntry show;
    show.id = "tray_show";
    show.text = "显示主窗口";
    MenuEntry separator;
    separator.kind = MenuEntryKind::separator;
    MenuEntry autostart;
    autostart.kind = MenuEntryKind::check;
    autostart.id = "tray_autostart";
    autostart.text = "开机自启";
    tray.menu = {show, separator, autostart};
    ASSERT_TRUE(shell->create_tray(tray));
    EXPECT_TRUE(shell->set_menu_checked("tray_autostart", true));
    EXPECT_EQ(shell->is_menu_checked("tray_autostart"), true);
    EXPECT_TRUE(shell->set_menu_text("tray_show", "Show"));
    EXPECT_TRUE(shell->set_menu_enabled("tray_show", false));
    EXPECT_FALSE(shell->set_menu_checked("tray_show", true));  // not a check entry
    EXPECT_FALSE(shell->set_menu_text("nope", "x"));
    Image grey = tray.icon;
    grey.rgba.assign(grey.rgba.size(), 80);
    EXPECT_TRUE(shell->set_tray_icon(grey));
    Image bad;
    bad.width = 3;
    EXPECT_FALSE(shell->set_tray_icon(bad));
    shell->exit(0);
  });
  EXPECT_EQ(shell->run(), 0);
  EXPECT_TRUE(chosen.empty()) << "setting a check mark reported a choice";
}

}  // namespace
}  // namespace velmora::shell
