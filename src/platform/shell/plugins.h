// The shell's plugin commands that the web user interface calls as "plugin:<plugin>|<cmd>",
// shared by the GTK and headless shells. Every command answers JSON; failures answer text.
//
// Commands and their JSON forms (args -> result):
//   app|version {} -> "1.5.663"        app|name {} -> product name     app|identifier {} -> id
//   app|tauri_version {} -> shell version text
//   os|platform {} -> "linux"   os|family {} -> "unix"   os|os_type {} -> "linux"
//   os|version {} -> kernel release   os|arch {} -> "x86_64"   os|locale {} -> "zh-CN" | null
//   os|exe_extension {} -> ""   os|hostname {} -> text
//   path|download_dir {} -> XDG_DOWNLOAD_DIR of user-dirs.dirs, else $HOME/Downloads
//   path|video_dir, home_dir, app_data_dir, app_local_data_dir {} -> as resolve_directory's
//     "video", "home", "appData", "appLocalData"
//   path|resolve_directory {"directory": "home"|"download"|"appData"|..., "path"?} -> path
//   autostart|is_enabled {} -> bool   autostart|enable {} -> null   autostart|disable {} -> null
//   dialog|open {"title"?, "defaultPath"?, "directory"?: bool, "multiple"?: bool,
//                "filters"?: [{"name","extensions":[..]}]} -> path | [paths] | null (cancelled)
//   dialog|save {"title"?, "defaultPath"?, "filters"?} -> path | null
//   dialog|message {"message", "title"?, "kind"?: "info"|"warning"|"error",
//                   "buttons"?: "Ok"|"OkCancel"|"YesNo"} -> bool (ok/yes chosen)
//   dialog|ask / dialog|confirm: as message with YesNo / OkCancel
//   shell|open {"path"} -> null: http(s)/mailto/tel address through the system opener, or an
//              absolute file path with its associated program
//   store|load {"path": "store.json"} -> null (opens it; every store call takes "path")
//   store|get {"path","key"} -> {"value": v|null, "exists": bool}
//   store|set {"path","key","value"} -> null (emits "store://change" {"path","key","value",
//             "exists": true} to every web view)
//   store|has {"path","key"} -> bool   store|delete {"path","key"} -> bool
//   store|keys / values / entries ([[k,v]...]) / length {"path"}
//   store|clear / reset / save / reload {"path"} -> null
//   fs|exists {"path"} -> bool      fs|read_text_file {"path"} -> text
//   fs|read_file {"path"} -> [bytes...]   fs|write_text_file {"path","contents"} -> null
//     Reads take regular files of at most 50 MiB, on a thread of their own ("not a regular
//     file: <path>", "file too large to read: <path> (more than 52428800 bytes)").
//   fs|write_file {"path","data": [bytes...] | base64 text with "encoding":"base64"} -> null
//   fs|read_dir {"path"} -> [{"name","isDirectory","isFile","isSymlink"}...]
//   fs|mkdir / create {"path","recursive"?} -> null   fs|remove {"path","recursive"?} -> null
//   fs|rename {"oldPath","newPath"} -> null   fs|copy_file {"fromPath","toPath"} -> null
//   fs|stat {"path"} -> {"size","isDirectory","isFile","mtime"(ms)}
//     The file-system scope: $HOME, $XDG_DATA_HOME, $XDG_CONFIG_HOME, $XDG_CACHE_HOME and the
//     temporary folder, each with everything below, checked on the path with its links
//     followed; paths outside fail with "forbidden path: <path>", paths holding NUL with
//     "invalid path: a path must not hold a NUL byte".
//   http|fetch {"url","method"?="GET","headers"?: {name: value} | [[name,value]...],
//               "body"?: text, "timeoutMs"?: number}
//        -> {"status","statusText","url","headers": [[name,value]...],"body": text}
//        Addresses outside the allow list fail with "url not allowed on the configured scope:
//        <url>".
//   window|<cmd> {"label"?: caller's window} for show, hide, close, minimize, unminimize,
//        maximize, unmaximize, internal_toggle_maximize, toggle_maximize, set_focus,
//        start_dragging, is_visible, is_maximized, is_minimized, is_fullscreen, is_focused,
//        is_decorated, is_always_on_top, set_fullscreen {"value"}, set_min_size {"value":
//        {"width","height"}|null}, set_size {"value":{"width","height"}}, set_position
//        {"value":{"x","y"}}, inner_size / outer_size -> {"width","height"}, inner_position /
//        outer_position -> {"x","y"} (physical; inner the client area, outer the frame),
//        current_monitor -> {"position","size","scaleFactor","workArea":{"x","y","width",
//        "height"}}, scale_factor -> number, title -> text, create {"label","url"|"route","title",
//        "width","height",...} -> null
//   event|emit {"event","payload"} -> null (to every web view)
//   event|emit_to {"target": label, "event","payload"} -> null
// Refusals: a command missing from the capability or a window the capability does not cover
// fails with "<plugin>.<command> not allowed. Command not found" / "... window <label> ..."
// (the text of capability_refusal).
#pragma once

#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "ipc/ipc.h"
#include "platform/shell/app_config.h"
#include "platform/shell/store.h"

namespace velmora::shell {

class Shell;

// Performs an HTTP request for the http plugin; replaceable in tests. Runs on one of the
// host's fetch threads (at most four transfers at once; more wait their turn).
struct HttpRequest {
  std::string url;
  std::string method = "GET";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  long timeout_ms = 30000;
  // Stopped when the host goes: the transfer ends early with a failure.
  std::stop_token stop;
};

struct HttpResponse {
  long status = 0;
  std::string status_text;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

using HttpFetcher = std::function<std::expected<HttpResponse, std::string>(const HttpRequest&)>;

// libcurl, with redirects followed only to allowed addresses.
HttpFetcher make_curl_fetcher(std::vector<UrlPattern> allow);

class PluginHost {
public:
  // `shell` must outlive the host. Stores live in `store_dir` (the app-data folder).
  PluginHost(Shell& shell, const AppConfig& config, std::filesystem::path store_dir);
  // Stops the transfers in flight and waits for them: no fetch outlives the host.
  ~PluginHost();

  PluginHost(const PluginHost&) = delete;
  PluginHost& operator=(const PluginHost&) = delete;

  // Main thread. `cmd` is the full name "plugin:store|get".
  void call(const std::string& window,
            const std::string& cmd,
            json::Value args,
            ipc::Responder responder);

  void set_http_fetcher(HttpFetcher fetcher) { fetcher_ = std::move(fetcher); }

  // Roots of the fs plugin's scope (defaults as above).
  void set_fs_scope(std::vector<std::string> roots) { fs_roots_ = std::move(roots); }

  StoreRegistry& stores() { return stores_; }

private:
  void call_window(const std::string& window,
                   const std::string& command,
                   const json::Value& args,
                   ipc::Responder responder);
  void call_dialog(const std::string& window,
                   const std::string& command,
                   const json::Value& args,
                   ipc::Responder responder);
  void call_store(const std::string& command, const json::Value& args, ipc::Responder responder);
  void call_fs(const std::string& command, const json::Value& args, ipc::Responder responder);
  void call_http(const std::string& command, const json::Value& args, ipc::Responder responder);

  struct Fetches;
  struct FileReads;

  Shell& shell_;
  AppConfig config_;
  StoreRegistry stores_;
  HttpFetcher fetcher_;
  std::vector<std::string> fs_roots_;
  // The threads of the http plugin, made on its first fetch.
  std::unique_ptr<Fetches> fetches_;
  // The threads of the fs plugin's file reads, made on its first read.
  std::unique_ptr<FileReads> reads_;
};

// Default fs scope from the environment.
std::vector<std::string> default_fs_roots();

}  // namespace velmora::shell
