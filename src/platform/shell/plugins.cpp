// The plugin commands behind "plugin:<plugin>|<cmd>": capability check, then one handler per
// plugin, each working through the Shell interface so both shells behave alike.
#include "platform/shell/plugins.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string_view>
#include <system_error>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "base/base64.h"
#include "base/page_path.h"
#include "base/page_path_ops.h"
#include "platform/shell/opener.h"
#include "platform/shell/policy.h"
#include "platform/shell/shell.h"
#include "records/app_paths.h"
#include "records/json/record.h"

namespace velmora::shell {

namespace {

// The value of `key` in `args` (or in `args.options`, the nested form some callers use).
const json::Value* find_arg(const json::Value& args, const char* key) {
  if (!args.is_object()) {
    return nullptr;
  }
  if (auto it = args.find(key); it != args.end() && !it->is_null()) {
    return &*it;
  }
  if (auto opts = args.find("options"); opts != args.end() && opts->is_object()) {
    if (auto it = opts->find(key); it != opts->end() && !it->is_null()) {
      return &*it;
    }
  }
  return nullptr;
}

std::string string_arg(const json::Value& args, const char* key, std::string fallback = {}) {
  const auto* v = find_arg(args, key);
  return v && v->is_string() ? v->get<std::string>() : fallback;
}

bool bool_arg(const json::Value& args, const char* key, bool fallback = false) {
  const auto* v = find_arg(args, key);
  return v && v->is_boolean() ? v->get<bool>() : fallback;
}

std::expected<std::string, std::string>
required_string(const json::Value& args, const char* key, const std::string& command) {
  const auto* v = find_arg(args, key);
  if (!v) {
    return std::unexpected("invalid args `" + std::string(key) + "` for command `" + command +
                           "`: command " + command + " missing required key " + key);
  }
  if (!v->is_string()) {
    return std::unexpected("invalid args `" + std::string(key) + "` for command `" + command +
                           "`: invalid type: expected a string");
  }
  return v->get<std::string>();
}

template <class T>
void answer(ipc::Responder responder, const std::expected<T, std::string>& result) {
  if (result) {
    std::move(responder).ok(json::Value(*result));
  } else {
    std::move(responder).fail(result.error());
  }
}

void answer(ipc::Responder responder, const std::expected<void, std::string>& result) {
  if (result) {
    std::move(responder).ok(nullptr);
  } else {
    std::move(responder).fail(result.error());
  }
}

std::string locale_tag() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0' || std::string_view(value) == "C" ||
        std::string_view(value) == "POSIX") {
      continue;
    }
    std::string tag(value);
    tag = tag.substr(0, tag.find_first_of(".@"));
    for (auto& c : tag) {
      if (c == '_') {
        c = '-';
      }
    }
    return tag;
  }
  return {};
}

std::string env_dir(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value && *value == '/' ? std::string(value) : fallback;
}

std::string home_dir() {
  return env_dir("HOME", "/");
}

// A folder of ~/.config/user-dirs.dirs ("XDG_VIDEOS_DIR"), else $HOME/<fallback>.
std::string user_dir(const std::string& key, const std::string& fallback) {
  std::string home = home_dir();
  std::ifstream in(env_dir("XDG_CONFIG_HOME", home + "/.config") + "/user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with(key + "=")) {
      continue;
    }
    std::string value = line.substr(key.size() + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    if (value.starts_with("$HOME")) {
      value = home + value.substr(5);
    }
    if (!value.empty() && value.front() == '/') {
      return value;
    }
  }
  return home + "/" + fallback;
}

std::optional<std::string> resolve_directory(const std::string& name, const AppConfig& config) {
  std::string home = home_dir();
  std::string data = env_dir("XDG_DATA_HOME", home + "/.local/share");
  std::string conf = env_dir("XDG_CONFIG_HOME", home + "/.config");
  std::string cache = env_dir("XDG_CACHE_HOME", home + "/.cache");
  if (name == "home") {
    return home;
  }
  if (name == "video") {
    return user_dir("XDG_VIDEOS_DIR", "Videos");
  }
  if (name == "download") {
    return user_dir("XDG_DOWNLOAD_DIR", "Downloads");
  }
  if (name == "desktop") {
    return user_dir("XDG_DESKTOP_DIR", "Desktop");
  }
  if (name == "document") {
    return user_dir("XDG_DOCUMENTS_DIR", "Documents");
  }
  if (name == "picture") {
    return user_dir("XDG_PICTURES_DIR", "Pictures");
  }
  if (name == "audio") {
    return user_dir("XDG_MUSIC_DIR", "Music");
  }
  if (name == "appData" || name == "appLocalData") {
    return data + "/" + config.identifier;
  }
  if (name == "appConfig") {
    return conf + "/" + config.identifier;
  }
  if (name == "appCache") {
    return cache + "/" + config.identifier;
  }
  if (name == "appLog") {
    return data + "/" + config.identifier + "/logs";
  }
  if (name == "temp") {
    return paths::temp_dir().string();
  }
  if (name == "data" || name == "localData") {
    return data;
  }
  if (name == "config") {
    return conf;
  }
  if (name == "cache") {
    return cache;
  }
  return std::nullopt;
}

json::Value size_json(Size size) {
  return {{"width", size.width}, {"height", size.height}};
}

std::optional<Size> size_from(const json::Value* v) {
  if (v == nullptr || !v->is_object() || !v->contains("width") || !v->contains("height") ||
      !(*v)["width"].is_number() || !(*v)["height"].is_number()) {
    return std::nullopt;
  }
  return Size{static_cast<int>((*v)["width"].get<double>()),
              static_cast<int>((*v)["height"].get<double>())};
}

std::vector<FileFilter> filters_from(const json::Value& args) {
  std::vector<FileFilter> out;
  const auto* filters = find_arg(args, "filters");
  if (filters == nullptr || !filters->is_array()) {
    return out;
  }
  for (const auto& f : *filters) {
    if (!f.is_object()) {
      continue;
    }
    FileFilter filter;
    filter.name = f.value("name", std::string());
    if (auto ext = f.find("extensions"); ext != f.end() && ext->is_array()) {
      for (const auto& e : *ext) {
        if (e.is_string()) {
          filter.extensions.push_back(e.get<std::string>());
        }
      }
    }
    out.push_back(std::move(filter));
  }
  return out;
}

// The bytes `fs|write_file` is to write: an array of integers 0..255, or a text (strict base64
// with "encoding":"base64"). Anything else fails, so a bad call never writes a file.
std::expected<std::string, std::string> write_file_data(const json::Value& args) {
  auto invalid = [](const std::string& why) {
    return std::unexpected("invalid args `data` for command `write_file`: " + why);
  };
  const auto* data = find_arg(args, "data");
  if (data == nullptr) {
    return invalid("command write_file missing required key data");
  }
  if (data->is_string()) {
    if (string_arg(args, "encoding") != "base64") {
      return data->get<std::string>();
    }
    if (auto decoded = base::base64_decode(data->get<std::string>())) {
      return std::move(*decoded);
    }
    return invalid("invalid base64 text");
  }
  if (!data->is_array()) {
    return invalid("invalid type: expected a byte array or a text");
  }
  auto bytes = json::from_value<std::vector<std::uint8_t>>(*data);
  if (!bytes) {
    return invalid(bytes.error());
  }
  return std::string(bytes->begin(), bytes->end());
}

// `fs|read_text_file` (text) or `fs|read_file` (bytes), opened beneath its root in `roots`.
void answer_file_read(const std::string& path,
                      const std::vector<std::string>& roots,
                      bool text,
                      ipc::Responder responder) {
  auto bytes = base::read_regular_file_in_scope(path, roots, base::kPageReadLimitBytes);
  if (!bytes) {
    std::move(responder).fail(
        base::open_failure_text(path, bytes.error(), base::kPageReadLimitBytes));
  } else if (text) {
    std::move(responder).ok(std::move(*bytes));
  } else {
    json::Value out = json::Value::array();
    for (unsigned char c : *bytes) {
      out.push_back(static_cast<unsigned>(c));
    }
    std::move(responder).ok(std::move(out));
  }
}

}  // namespace

std::vector<std::string> default_fs_roots() {
  std::string home = home_dir();
  std::vector<std::string> roots;
  if (home != "/") {
    roots.push_back(home);
  }
  for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
    if (const char* v = std::getenv(name); v && *v == '/') {
      roots.emplace_back(v);
    }
  }
  roots.push_back(paths::temp_dir().string());
  return roots;
}

struct PluginHost::FileReads {
  static constexpr std::size_t kThreads = 2;

  boost::asio::thread_pool pool{kThreads};
};

struct PluginHost::Fetches {
  static constexpr std::size_t kThreads = 4;

  boost::asio::thread_pool pool{kThreads};
  std::stop_source stop;
};

PluginHost::PluginHost(Shell& shell, const AppConfig& config, std::filesystem::path store_dir)
    : shell_(shell), config_(config), stores_(std::move(store_dir)),
      fetcher_(make_curl_fetcher(config.http_allow)), fs_roots_(default_fs_roots()) {
}

PluginHost::~PluginHost() {
  if (reads_) {
    reads_->pool.join();
  }
  if (fetches_) {
    fetches_->stop.request_stop();
    fetches_->pool.join();  // every queued fetch still runs, and fails at once
  }
}

void PluginHost::call(const std::string& window,
                      const std::string& cmd,
                      json::Value args,
                      ipc::Responder responder) {
  auto name = parse_plugin_command(cmd);
  if (!name) {
    std::move(responder).fail(ipc::command_not_found_text(cmd));
    return;
  }
  if (auto refusal = capability_refusal(config_.capability, window, *name)) {
    std::move(responder).fail(*refusal);
    return;
  }
  const auto& plugin = name->plugin;
  const auto& command = name->command;
  if (plugin == "window") {
    call_window(window, command, args, std::move(responder));
  } else if (plugin == "dialog") {
    call_dialog(window, command, args, std::move(responder));
  } else if (plugin == "store") {
    call_store(command, args, std::move(responder));
  } else if (plugin == "fs") {
    call_fs(command, args, std::move(responder));
  } else if (plugin == "http") {
    call_http(command, args, std::move(responder));
  } else if (plugin == "app" && command == "version") {
    std::move(responder).ok(config_.version);
  } else if (plugin == "app" && command == "name") {
    std::move(responder).ok(config_.product_name);
  } else if (plugin == "app" && command == "identifier") {
    std::move(responder).ok(config_.identifier);
  } else if (plugin == "app" && command == "tauri_version") {
    std::move(responder).ok("velmora-shell-gtk-1");
  } else if (plugin == "app" && command == "bundle_type") {
    std::move(responder).ok("deb");
  } else if (plugin == "os") {
    struct utsname uts {};

    ::uname(&uts);
    if (command == "platform" || command == "os_type") {
      std::move(responder).ok("linux");
    } else if (command == "family") {
      std::move(responder).ok("unix");
    } else if (command == "version") {
      std::move(responder).ok(std::string(uts.release));
    } else if (command == "arch") {
      std::move(responder).ok(std::string(uts.machine));
    } else if (command == "hostname") {
      std::move(responder).ok(std::string(uts.nodename));
    } else if (command == "exe_extension") {
      std::move(responder).ok("");
    } else if (command == "locale") {
      auto tag = locale_tag();
      std::move(responder).ok(tag.empty() ? json::Value(nullptr) : json::Value(tag));
    } else {
      std::move(responder).fail("os." + command + " is not available on this platform");
    }
  } else if (plugin == "autostart") {
    if (command == "is_enabled") {
      answer(std::move(responder), shell_.autostart_is_enabled());
    } else if (command == "enable") {
      answer(std::move(responder), shell_.autostart_enable());
    } else if (command == "disable") {
      answer(std::move(responder), shell_.autostart_disable());
    } else {
      std::move(responder).fail("autostart." + command + " is not available on this platform");
    }
  } else if (plugin == "shell" && command == "open") {
    auto path = required_string(args, "path", command);
    if (!path) {
      std::move(responder).fail(path.error());
    } else if (is_openable_url(*path)) {
      answer(std::move(responder), shell_.open_url(*path));
    } else if (!path->empty() && path->front() == '/') {
      answer(std::move(responder), shell_.open_path(*path));
    } else {
      std::move(responder).fail("shell.open: refused to open " + *path);
    }
  } else if (plugin == "event" && (command == "emit" || command == "emit_to")) {
    auto event = required_string(args, "event", command);
    if (!event) {
      std::move(responder).fail(event.error());
      return;
    }
    json::Value payload =
        args.is_object() && args.contains("payload") ? args["payload"] : json::Value(nullptr);
    if (command == "emit") {
      shell_.emit_to_all(*event, payload);
    } else {
      const auto* target = find_arg(args, "target");
      std::string label = target && target->is_string()   ? target->get<std::string>()
                          : target && target->is_object() ? target->value("label", std::string())
                                                          : std::string();
      shell_.emit_to(label, *event, payload);
    }
    std::move(responder).ok(nullptr);
  } else if (plugin == "event" && (command == "listen" || command == "unlisten")) {
    // Listening is kept by the page-side bridge; the shell delivers every event to every view.
    static int next_listener = 1;
    std::move(responder).ok(command == "listen" ? json::Value(next_listener++) : json::Value());
  } else if (plugin == "path") {
    // The page's folder getters are resolve_directory under their own names.
    static constexpr std::pair<std::string_view, const char*> kNamedDirs[] = {
        {"download_dir", "download"},
        {"video_dir", "video"},
        {"home_dir", "home"},
        {"app_data_dir", "appData"},
        {"app_local_data_dir", "appLocalData"}};
    const auto* named = std::find_if(std::begin(kNamedDirs), std::end(kNamedDirs),
                                     [&](const auto& entry) { return entry.first == command; });
    if (named != std::end(kNamedDirs)) {
      std::move(responder).ok(*resolve_directory(named->second, config_));
    } else if (command == "resolve_directory") {
      auto dir = required_string(args, "directory", command);
      if (!dir) {
        std::move(responder).fail(dir.error());
        return;
      }
      auto base = resolve_directory(*dir, config_);
      if (!base) {
        std::move(responder).fail("unknown directory: " + *dir);
        return;
      }
      std::string rest = string_arg(args, "path");
      std::move(responder).ok(rest.empty() ? *base
                                           : (std::filesystem::path(*base) / rest).string());
    } else if (command == "join") {
      std::filesystem::path joined;
      if (const auto* parts = find_arg(args, "paths"); parts && parts->is_array()) {
        for (const auto& p : *parts) {
          if (p.is_string()) {
            joined /= p.get<std::string>();
          }
        }
      }
      std::move(responder).ok(joined.string());
    } else {
      std::filesystem::path p(string_arg(args, "path"));
      if (command == "basename") {
        std::move(responder).ok(p.filename().string());
      } else if (command == "dirname") {
        std::move(responder).ok(p.parent_path().string());
      } else if (command == "extname") {
        auto ext = p.extension().string();
        std::move(responder).ok(ext.empty() ? ext : ext.substr(1));
      } else if (command == "normalize") {
        std::move(responder).ok(p.lexically_normal().string());
      } else if (command == "is_absolute") {
        std::move(responder).ok(p.is_absolute());
      } else {
        std::move(responder).fail("path." + command + " is not available on this platform");
      }
    }
  } else {
    std::move(responder).fail(plugin + "." + command + " is not available on this platform");
  }
}

void PluginHost::call_window(const std::string& window,
                             const std::string& command,
                             const json::Value& args,
                             ipc::Responder responder) {
  std::string label = string_arg(args, "label", window);
  const json::Value* value = find_arg(args, "value");
  auto flag = [&]() {
    return value && value->is_boolean() && value->get<bool>();
  };
  if (command == "show") {
    answer(std::move(responder), shell_.show(label));
  } else if (command == "hide") {
    answer(std::move(responder), shell_.hide(label));
  } else if (command == "close") {
    answer(std::move(responder), shell_.close(label));
  } else if (command == "minimize") {
    answer(std::move(responder), shell_.minimize(label));
  } else if (command == "unminimize") {
    answer(std::move(responder), shell_.unminimize(label));
  } else if (command == "maximize") {
    answer(std::move(responder), shell_.maximize(label));
  } else if (command == "unmaximize") {
    answer(std::move(responder), shell_.unmaximize(label));
  } else if (command == "internal_toggle_maximize" || command == "toggle_maximize") {
    answer(std::move(responder), shell_.toggle_maximize(label));
  } else if (command == "set_focus") {
    answer(std::move(responder), shell_.set_focus(label));
  } else if (command == "start_dragging") {
    answer(std::move(responder), shell_.start_dragging(label));
  } else if (command == "set_fullscreen") {
    answer(std::move(responder), shell_.set_fullscreen(label, flag()));
  } else if (command == "set_min_size") {
    answer(std::move(responder), shell_.set_min_size(label, size_from(value)));
  } else if (command == "set_size") {
    auto size = size_from(value);
    if (!size) {
      std::move(responder).fail("invalid args `value` for command `set_size`: expected a size");
      return;
    }
    answer(std::move(responder), shell_.set_size(label, *size));
  } else if (command == "set_position") {
    if (!value || !value->is_object() || !value->contains("x") || !value->contains("y")) {
      std::move(responder).fail(
          "invalid args `value` for command `set_position`: expected a position");
      return;
    }
    answer(std::move(responder),
           shell_.set_position(label, Position{static_cast<int>((*value)["x"].get<double>()),
                                               static_cast<int>((*value)["y"].get<double>())}));
  } else if (command == "is_visible") {
    answer(std::move(responder), shell_.is_visible(label));
  } else if (command == "is_maximized") {
    answer(std::move(responder), shell_.is_maximized(label));
  } else if (command == "is_minimized") {
    answer(std::move(responder), shell_.is_minimized(label));
  } else if (command == "is_fullscreen") {
    answer(std::move(responder), shell_.is_fullscreen(label));
  } else if (command == "is_focused") {
    answer(std::move(responder), shell_.is_focused(label));
  } else if (command == "is_decorated") {
    answer(std::move(responder), shell_.is_decorated(label));
  } else if (command == "is_always_on_top") {
    answer(std::move(responder), shell_.is_always_on_top(label));
  } else if (command == "inner_size" || command == "outer_size") {
    auto size = command == "inner_size" ? shell_.inner_size(label) : shell_.outer_size(label);
    if (size) {
      std::move(responder).ok(size_json(*size));
    } else {
      std::move(responder).fail(size.error());
    }
  } else if (command == "outer_position" || command == "inner_position") {
    auto pos =
        command == "outer_position" ? shell_.outer_position(label) : shell_.inner_position(label);
    if (pos) {
      std::move(responder).ok(json::Value{{"x", pos->x}, {"y", pos->y}});
    } else {
      std::move(responder).fail(pos.error());
    }
  } else if (command == "scale_factor") {
    answer(std::move(responder), shell_.scale_factor(label));
  } else if (command == "current_monitor") {
    auto monitor = shell_.current_monitor(label);
    if (!monitor) {
      std::move(responder).fail(monitor.error());
      return;
    }
    std::move(responder).ok(
        json::Value{{"position", {{"x", monitor->position.x}, {"y", monitor->position.y}}},
                    {"size", size_json(monitor->size)},
                    {"scaleFactor", monitor->scale_factor},
                    {"workArea",
                     {{"x", monitor->work_position.x},
                      {"y", monitor->work_position.y},
                      {"width", monitor->work_size.width},
                      {"height", monitor->work_size.height}}}});
  } else if (command == "get_all_windows") {
    std::move(responder).ok(shell_.window_labels());
  } else if (command == "title") {
    std::move(responder).fail("window.title is not available on this platform");
  } else if (command == "create") {
    WindowOptions options;
    options.label = string_arg(args, "label");
    options.route = string_arg(args, "route", "/");
    std::string url = string_arg(args, "url");
    if (!url.empty()) {
      // App-relative addresses only ("index.html#/tv"); remote pages never load in a window.
      if (url.find("://") != std::string::npos && !is_trusted_caller(url)) {
        std::move(responder).fail("window.create: refused to load " + url);
        return;
      }
      options.url = is_trusted_caller(url) ? url
                                           : std::string(kAppOrigin) + "/" +
                                                 (url.front() == '/' ? url.substr(1) : url);
    }
    options.title = string_arg(args, "title", config_.product_name);
    if (const auto* w = find_arg(args, "width"); w && w->is_number()) {
      options.size.width = static_cast<int>(w->get<double>());
    }
    if (const auto* h = find_arg(args, "height"); h && h->is_number()) {
      options.size.height = static_cast<int>(h->get<double>());
    }
    const auto* mw = find_arg(args, "minWidth");
    const auto* mh = find_arg(args, "minHeight");
    if (mw && mh && mw->is_number() && mh->is_number()) {
      options.min_size =
          Size{static_cast<int>(mw->get<double>()), static_cast<int>(mh->get<double>())};
    }
    options.decorations = bool_arg(args, "decorations", true);
    options.resizable = bool_arg(args, "resizable", true);
    options.visible = bool_arg(args, "visible", true);
    options.focus = bool_arg(args, "focus", true);
    options.center = bool_arg(args, "center", false);
    options.always_on_top = bool_arg(args, "alwaysOnTop", false);
    options.skip_taskbar = bool_arg(args, "skipTaskbar", false);
    options.fullscreen = bool_arg(args, "fullscreen", false);
    options.maximized = bool_arg(args, "maximized", false);
    if (options.label.empty()) {
      std::move(responder).fail("invalid args `label` for command `create`: missing");
      return;
    }
    answer(std::move(responder), shell_.create_window(options));
  } else {
    std::move(responder).fail("window." + command + " is not available on this platform");
  }
}

void PluginHost::call_dialog(const std::string& window,
                             const std::string& command,
                             const json::Value& args,
                             ipc::Responder responder) {
  // The responder is shared into the callback; the callback runs exactly once.
  auto shared = std::make_shared<ipc::Responder>(std::move(responder));
  if (command == "open" || command == "save") {
    FileDialogOptions options;
    bool directory = bool_arg(args, "directory");
    bool multiple = bool_arg(args, "multiple");
    if (command == "save") {
      options.mode = FileDialogMode::save_file;
    } else if (directory) {
      options.mode = multiple ? FileDialogMode::pick_folders : FileDialogMode::pick_folder;
    } else {
      options.mode = multiple ? FileDialogMode::open_files : FileDialogMode::open_file;
    }
    options.title = string_arg(args, "title");
    options.default_path = string_arg(args, "defaultPath");
    options.filters = filters_from(args);
    options.parent_window = window;
    bool many =
        options.mode == FileDialogMode::open_files || options.mode == FileDialogMode::pick_folders;
    shell_.show_file_dialog(options, [shared, many](std::optional<std::vector<std::string>> paths) {
      if (!paths || paths->empty()) {
        std::move(*shared).ok(nullptr);
      } else if (many) {
        std::move(*shared).ok(*paths);
      } else {
        std::move(*shared).ok(paths->front());
      }
    });
  } else if (command == "message" || command == "ask" || command == "confirm") {
    MessageOptions options;
    auto message = required_string(args, "message", command);
    if (!message) {
      std::move(*shared).fail(message.error());
      return;
    }
    options.message = *message;
    options.title = string_arg(args, "title", config_.product_name);
    std::string kind = string_arg(args, "kind", "info");
    options.kind = kind == "error"     ? MessageKind::error
                   : kind == "warning" ? MessageKind::warning
                                       : MessageKind::info;
    std::string buttons = string_arg(args, "buttons");
    options.buttons = command == "ask"        ? MessageButtons::yes_no
                      : command == "confirm"  ? MessageButtons::ok_cancel
                      : buttons == "YesNo"    ? MessageButtons::yes_no
                      : buttons == "OkCancel" ? MessageButtons::ok_cancel
                                              : MessageButtons::ok;
    options.parent_window = window;
    shell_.show_message(options, [shared](bool confirmed) { std::move(*shared).ok(confirmed); });
  } else {
    std::move(*shared).fail("dialog." + command + " is not available on this platform");
  }
}

void PluginHost::call_store(const std::string& command,
                            const json::Value& args,
                            ipc::Responder responder) {
  std::string path = string_arg(args, "path", string_arg(args, "rid", "store.json"));
  auto store = stores_.get(path);
  if (!store) {
    std::move(responder).fail(store.error());
    return;
  }
  auto& s = **store;
  auto key = [&]() {
    return required_string(args, "key", command);
  };
  if (command == "load" || command == "get_store") {
    std::move(responder).ok(command == "load" ? json::Value(nullptr) : json::Value(path));
  } else if (command == "get") {
    auto k = key();
    if (!k) {
      std::move(responder).fail(k.error());
      return;
    }
    auto value = s.get(*k);
    std::move(responder).ok(json::Value{{"value", value ? *value : json::Value(nullptr)},
                                        {"exists", value.has_value()}});
  } else if (command == "set") {
    auto k = key();
    if (!k) {
      std::move(responder).fail(k.error());
      return;
    }
    json::Value value = args.contains("value") ? args["value"] : json::Value(nullptr);
    s.set(*k, value);
    shell_.emit_to_all(
        "store://change",
        json::Value{{"path", path}, {"key", *k}, {"value", value}, {"exists", true}});
    std::move(responder).ok(nullptr);
  } else if (command == "has") {
    auto k = key();
    if (!k) {
      std::move(responder).fail(k.error());
      return;
    }
    std::move(responder).ok(s.has(*k));
  } else if (command == "delete") {
    auto k = key();
    if (!k) {
      std::move(responder).fail(k.error());
      return;
    }
    bool removed = s.remove(*k);
    if (removed) {
      shell_.emit_to_all(
          "store://change",
          json::Value{{"path", path}, {"key", *k}, {"value", nullptr}, {"exists", false}});
    }
    std::move(responder).ok(removed);
  } else if (command == "keys") {
    std::move(responder).ok(s.keys());
  } else if (command == "values" || command == "entries") {
    json::Value out = json::Value::array();
    const json::Value all = s.entries();  // items() must not outlive the value it walks
    for (const auto& item : all.items()) {
      out.push_back(command == "values" ? item.value() : json::Value{item.key(), item.value()});
    }
    std::move(responder).ok(std::move(out));
  } else if (command == "length") {
    std::move(responder).ok(s.length());
  } else if (command == "clear" || command == "reset") {
    s.clear();
    std::move(responder).ok(nullptr);
  } else if (command == "save") {
    answer(std::move(responder), s.save());
  } else if (command == "reload") {
    answer(std::move(responder), s.reload());
  } else {
    std::move(responder).fail("store." + command + " is not available on this platform");
  }
}

void PluginHost::call_fs(const std::string& command,
                         const json::Value& args,
                         ipc::Responder responder) {
  auto scoped = [&](const char* key) -> std::expected<std::string, std::string> {
    auto path = required_string(args, key, command);
    if (!path) {
      return std::unexpected(path.error());
    }
    // Refused before the scope check: the system calls would stop reading at the NUL.
    if (base::has_nul(*path)) {
      return std::unexpected(std::string(base::kNulPathText));
    }
    if (!base::is_path_in_scope(*path, fs_roots_)) {
      return std::unexpected("forbidden path: " + *path);
    }
    return *path;
  };
  auto fail = [&](const std::string& text) {
    std::move(responder).fail(text);
  };
  const char* first_key = command == "rename"      ? "oldPath"
                          : command == "copy_file" ? "fromPath"
                                                   : "path";
  auto path = scoped(first_key);
  if (!path) {
    fail(path.error());
    return;
  }
  const std::string& text = *path;
  // Each step below opens beneath the root that holds the path; a failure names it again.
  auto failure = [&](const std::string& prefix, const base::ScopeError& error) {
    return error.forbidden ? "forbidden path: " + text : prefix + std::strerror(error.error);
  };
  if (command == "exists") {
    auto found = base::open_in_scope(text, fs_roots_, O_PATH);
    if (!found && found.error().forbidden) {
      fail(failure("", found.error()));
    } else {
      std::move(responder).ok(found.has_value());
    }
  } else if (command == "read_text_file" || command == "read_file") {
    // Off the main thread: a slow or stuck file system must not hold every later call.
    if (!reads_) {
      reads_ = std::make_unique<FileReads>();
    }
    boost::asio::post(reads_->pool,
                      [path = text, roots = fs_roots_, as_text = command == "read_text_file",
                       responder = std::move(responder)]() mutable {
                        answer_file_read(path, roots, as_text, std::move(responder));
                      });
  } else if (command == "write_text_file" || command == "write_file") {
    std::string data;
    if (command == "write_text_file") {
      data = string_arg(args, "contents", string_arg(args, "data"));
    } else if (auto bytes = write_file_data(args)) {
      data = std::move(*bytes);
    } else {
      fail(bytes.error());
      return;
    }
    (void)base::make_dirs_in_scope(std::filesystem::path(text).parent_path().string(), fs_roots_);
    auto entry = base::open_parent_in_scope(text, fs_roots_);
    if (!entry) {
      fail(failure("", entry.error()));
      return;
    }
    if (auto written = base::write_file_at(entry->dir.get(), entry->name, data); !written) {
      fail(std::strerror(written.error()));
    } else {
      std::move(responder).ok(nullptr);
    }
  } else if (command == "read_dir") {
    auto listed = [&]() -> std::expected<std::vector<base::FolderEntry>, base::ScopeError> {
      auto dir = base::open_in_scope(text, fs_roots_, O_PATH | O_DIRECTORY);
      if (!dir) {
        return std::unexpected(dir.error());
      }
      auto entries = base::list_folder(dir->get());
      if (!entries) {
        return std::unexpected(base::ScopeError{false, entries.error()});
      }
      return std::move(*entries);
    }();
    if (!listed) {
      fail(failure("cannot read folder " + text + ": ", listed.error()));
      return;
    }
    json::Value out = json::Value::array();
    for (const auto& entry : *listed) {
      out.push_back({{"name", entry.name},
                     {"isDirectory", entry.is_directory},
                     {"isFile", entry.is_file},
                     {"isSymlink", entry.is_symlink}});
    }
    std::move(responder).ok(std::move(out));
  } else if (command == "mkdir" || command == "create") {
    auto made = [&]() -> std::expected<void, base::ScopeError> {
      if (bool_arg(args, "recursive", true)) {
        return base::make_dirs_in_scope(text, fs_roots_);
      }
      auto entry = base::open_parent_in_scope(text, fs_roots_);
      if (!entry) {
        return std::unexpected(entry.error());
      }
      if (::mkdirat(entry->dir.get(), entry->name.c_str(), 0777) == 0) {
        return {};
      }
      const int error = errno;

      struct stat st {};

      // A folder that is there already is made.
      if (error == EEXIST && ::fstatat(entry->dir.get(), entry->name.c_str(), &st, 0) == 0 &&
          S_ISDIR(st.st_mode)) {
        return {};
      }
      return std::unexpected(base::ScopeError{false, error});
    }();
    if (!made) {
      fail(failure("cannot create " + text + ": ", made.error()));
    } else {
      std::move(responder).ok(nullptr);
    }
  } else if (command == "remove") {
    auto removed = [&]() -> std::expected<void, base::ScopeError> {
      auto entry = base::open_parent_in_scope(text, fs_roots_);
      if (!entry) {
        return std::unexpected(entry.error());
      }
      if (auto done = base::remove_at(entry->dir.get(), entry->name, bool_arg(args, "recursive"));
          !done) {
        return std::unexpected(base::ScopeError{false, done.error()});
      }
      return {};
    }();
    if (!removed) {
      fail(failure("cannot remove " + text + ": ", removed.error()));
    } else {
      std::move(responder).ok(nullptr);
    }
  } else if (command == "rename" || command == "copy_file") {
    auto target = scoped(command == "rename" ? "newPath" : "toPath");
    if (!target) {
      fail(target.error());
      return;
    }
    std::string refused = *target;  // the path a forbidden failure names
    auto moved = [&]() -> std::expected<void, base::ScopeError> {
      auto to = base::open_parent_in_scope(*target, fs_roots_);
      if (!to) {
        return std::unexpected(to.error());
      }
      refused = text;
      if (command == "rename") {
        auto from = base::open_parent_in_scope(text, fs_roots_);
        if (!from) {
          return std::unexpected(from.error());
        }
        if (::renameat(from->dir.get(), from->name.c_str(), to->dir.get(), to->name.c_str()) != 0) {
          return std::unexpected(base::ScopeError{false, errno});
        }
        return {};
      }
      auto from = base::open_regular_file_in_scope(text, fs_roots_,
                                                   std::numeric_limits<std::uintmax_t>::max());
      if (!from) {
        const bool forbidden = from.error().kind == base::FileOpenFailure::forbidden;
        // A folder or FIFO is no file to copy.
        const int error =
            from.error().kind == base::FileOpenFailure::not_regular && from.error().error == 0
                ? EINVAL
                : from.error().error;
        return std::unexpected(base::ScopeError{forbidden, error});
      }
      if (auto copied = base::copy_file_at(from->fd.get(), to->dir.get(), to->name); !copied) {
        return std::unexpected(base::ScopeError{false, copied.error()});
      }
      return {};
    }();
    if (!moved) {
      if (moved.error().forbidden) {
        fail("forbidden path: " + refused);
      } else {
        fail(command + " " + text + ": " + std::strerror(moved.error().error));
      }
    } else {
      std::move(responder).ok(nullptr);
    }
  } else if (command == "stat") {
    struct stat st {};

    auto found = base::open_in_scope(text, fs_roots_, O_PATH);
    if (!found || ::fstat(found->get(), &st) != 0) {
      fail(failure("cannot stat " + text + ": ",
                   found ? base::ScopeError{false, errno} : found.error()));
      return;
    }
    const bool is_file = S_ISREG(st.st_mode);
    const auto ms = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 +
                    static_cast<std::int64_t>(st.st_mtim.tv_nsec) / 1'000'000;
    std::move(responder).ok({{"size", is_file ? static_cast<std::uintmax_t>(st.st_size) : 0},
                             {"isDirectory", S_ISDIR(st.st_mode)},
                             {"isFile", is_file},
                             {"mtime", ms}});
  } else {
    fail("fs." + command + " is not available on this platform");
  }
}

void PluginHost::call_http(const std::string& command,
                           const json::Value& args,
                           ipc::Responder responder) {
  if (command != "fetch") {
    std::move(responder).fail("http." + command + " is not available on this platform");
    return;
  }
  HttpRequest request;
  auto url = required_string(args, "url", command);
  if (!url) {
    std::move(responder).fail(url.error());
    return;
  }
  // The address is judged and sent in one normalised form: libcurl cannot move it afterwards.
  auto allowed = allowed_http_url(config_.http_allow, *url);
  if (!allowed) {
    std::move(responder).fail("url not allowed on the configured scope: " + *url);
    return;
  }
  request.url = std::move(allowed->text);
  request.method = string_arg(args, "method", "GET");
  request.body = string_arg(args, "body");
  if (const auto* t = find_arg(args, "timeoutMs"); t && t->is_number()) {
    request.timeout_ms = static_cast<long>(t->get<double>());
  }
  if (const auto* h = find_arg(args, "headers")) {
    if (h->is_object()) {
      for (const auto& item : h->items()) {
        if (item.value().is_string()) {
          request.headers.emplace_back(item.key(), item.value().get<std::string>());
        }
      }
    } else if (h->is_array()) {
      for (const auto& pair : *h) {
        if (pair.is_array() && pair.size() == 2 && pair[0].is_string() && pair[1].is_string()) {
          request.headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
        }
      }
    }
  }
  // Off the main thread; the responder may be answered from any thread.
  if (!fetches_) {
    fetches_ = std::make_unique<Fetches>();
  }
  request.stop = fetches_->stop.get_token();
  boost::asio::post(fetches_->pool, [fetcher = fetcher_, request = std::move(request),
                                     responder = std::move(responder)]() mutable {
    auto response = fetcher(request);
    if (!response) {
      std::move(responder).fail(response.error());
      return;
    }
    json::Value headers = json::Value::array();
    for (const auto& [name, value] : response->headers) {
      headers.push_back({name, value});
    }
    std::move(responder).ok({{"status", response->status},
                             {"statusText", response->status_text},
                             {"url", response->url},
                             {"headers", std::move(headers)},
                             {"body", response->body}});
  });
}

}  // namespace velmora::shell
