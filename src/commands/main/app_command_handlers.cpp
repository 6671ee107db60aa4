// The application-level commands: the log lines of the web user interface and their history,
// local file actions, the clipboard's file list, the transfer cancels, the developer tools,
// the log export and the three feedback uploads.
#include <cstdint>
#include <optional>
#include <string>

#include "commands/detail/handlers.h"
#include "records/json/record.h"

namespace velmora::commands::detail {

namespace {

Answer log_message(DispatchContext& context, const Payload& payload) {
  constexpr std::string_view kCommand = "log_message";
  auto msg = json::read_command_arg<std::string>(kCommand, "msg", payload);
  if (!msg) {
    return std::unexpected(std::move(msg.error()));
  }
  auto level = json::read_optional_command_arg<std::string>(kCommand, "level", payload);
  if (!level) {
    return std::unexpected(std::move(level.error()));
  }
  if (!context.ops.log_message) {
    return std::unexpected(not_available_text(kCommand));
  }
  context.ops.log_message(*msg, *level);
  return json::Value(nullptr);
}

Answer get_recent_debug_log_history(DispatchContext& context, const Payload& payload) {
  constexpr std::string_view kCommand = "get_recent_debug_log_history";
  auto limit = json::read_optional_command_arg<std::uint64_t>(kCommand, "limit", payload);
  if (!limit) {
    return std::unexpected(std::move(limit.error()));
  }
  const auto& op = context.ops.get_recent_debug_log_history;
  if (!op) {
    return std::unexpected(not_available_text(kCommand));
  }
  auto entries = op(*limit);
  if (!entries) {
    return std::unexpected(std::move(entries.error()));
  }
  // The entries' own writer keeps the key order the log window reads.
  return json::raw_json(records::encode_debug_log_entries(*entries));
}

Answer save_debug_log_view(DispatchContext& context, const Payload& payload) {
  constexpr std::string_view kCommand = "save_debug_log_view";
  auto save_path = json::read_command_arg<std::string>(kCommand, "savePath", payload);
  if (!save_path) {
    return std::unexpected(std::move(save_path.error()));
  }
  auto content = json::read_command_arg<std::string>(kCommand, "content", payload);
  if (!content) {
    return std::unexpected(std::move(content.error()));
  }
  return call_op(kCommand, context.ops.save_debug_log_view, *save_path, *content);
}

Answer open_file_externally(DispatchContext& context, const Payload& payload) {
  return path_command("open_file_externally", context.ops.open_file_externally, payload);
}

Answer reveal_file_in_explorer(DispatchContext& context, const Payload& payload) {
  return path_command("reveal_file_in_explorer", context.ops.reveal_file_in_explorer, payload);
}

Answer delete_local_file(DispatchContext& context, const Payload& payload) {
  return path_command("delete_local_file", context.ops.delete_local_file, payload);
}

Answer read_local_file_bytes(DispatchContext& context, const Payload& payload) {
  constexpr std::string_view kCommand = "read_local_file_bytes";
  auto path = json::read_command_arg<std::string>(kCommand, "path", payload);
  if (!path) {
    return std::unexpected(std::move(path.error()));
  }
  const auto& op = context.ops.read_local_file_bytes;
  if (!op) {
    return std::unexpected(not_available_text(kCommand));
  }
  auto bytes = op(*path);
  if (!bytes) {
    return std::unexpected(std::move(bytes.error()));
  }
  json::Value array = json::Value::array();
  for (char c : *bytes) {
    array.push_back(static_cast<unsigned char>(c));
  }
  return array;
}

Answer read_clipboard_file_paths(DispatchContext& context, const Payload&) {
  const auto& op = context.ops.read_clipboard_file_paths;
  if (!op) {
    return std::unexpected(not_available_text("read_clipboard_file_paths"));
  }
  auto paths = op();
  if (!paths) {
    return std::unexpected(std::move(paths.error()));
  }
  json::Value array = json::Value::array();
  for (auto& path : *paths) {
    array.push_back(std::move(path));
  }
  return array;
}

Answer cancel_webdav_upload(DispatchContext& context, const Payload&) {
  return call_op("cancel_webdav_upload", context.ops.cancel_webdav_upload);
}

Answer cancel_webdav_download(DispatchContext& context, const Payload&) {
  return call_op("cancel_webdav_download", context.ops.cancel_webdav_download);
}

Answer cancel_feedback_log_upload(DispatchContext& context, const Payload&) {
  return call_op("cancel_feedback_log_upload", context.ops.cancel_feedback_log_upload);
}

Answer open_main_devtools(DispatchContext& context, const Payload&) {
  return call_op("open_main_devtools", context.ops.open_main_devtools);
}

boost::asio::awaitable<Answer> export_logs(DispatchContext& context, Payload payload) {
  constexpr std::string_view kCommand = "export_logs";
  auto save_path = json::read_command_arg<std::string>(kCommand, "savePath", payload);
  if (!save_path) {
    co_return std::unexpected(std::move(save_path.error()));
  }
  if (!context.ops.export_logs) {
    co_return std::unexpected(not_available_text(kCommand));
  }
  // The bundle is packed on this task's thread.
  auto written = context.ops.export_logs(*save_path);
  if (!written) {
    co_return std::unexpected(std::move(written.error()));
  }
  co_return json::Value(std::move(*written));
}

Answer from_upload(UploadAnswer result) {
  if (!result) {
    return std::unexpected(std::move(result.error()));
  }
  // Written straight from the record, so the answer keeps its declared key order.
  return json::raw_json(json::to_compact(*result));
}

boost::asio::awaitable<Answer> upload_feedback_logs(DispatchContext& context, Payload) {
  if (!context.ops.upload_feedback_logs) {
    co_return std::unexpected(not_available_text("upload_feedback_logs"));
  }
  auto task = context.ops.upload_feedback_logs();
  co_return from_upload(co_await std::move(task));
}

boost::asio::awaitable<Answer> auto_upload_mirror_failure_logs(DispatchContext& context,
                                                               Payload payload) {
  constexpr std::string_view kCommand = "auto_upload_mirror_failure_logs";
  auto failure =
      json::read_command_arg<records::MirrorFailureAutoUploadContext>(kCommand, "context", payload);
  if (!failure) {
    co_return std::unexpected(std::move(failure.error()));
  }
  if (!context.ops.auto_upload_mirror_failure_logs) {
    co_return std::unexpected(not_available_text(kCommand));
  }
  auto task = context.ops.auto_upload_mirror_failure_logs(*failure);
  co_return from_upload(co_await std::move(task));
}

boost::asio::awaitable<Answer> auto_upload_crash_logs(DispatchContext& context, Payload) {
  if (!context.ops.auto_upload_crash_logs) {
    co_return std::unexpected(not_available_text("auto_upload_crash_logs"));
  }
  auto task = context.ops.auto_upload_crash_logs();
  co_return from_upload(co_await std::move(task));
}

}  // namespace

void add_app_command_handlers(HandlerMap& handlers) {
  handlers["log_message"].sync = log_message;
  handlers["get_recent_debug_log_history"].sync = get_recent_debug_log_history;
  handlers["save_debug_log_view"].sync = save_debug_log_view;
  handlers["open_file_externally"].sync = open_file_externally;
  handlers["reveal_file_in_explorer"].sync = reveal_file_in_explorer;
  handlers["delete_local_file"].sync = delete_local_file;
  handlers["read_local_file_bytes"].sync = read_local_file_bytes;
  handlers["read_clipboard_file_paths"].sync = read_clipboard_file_paths;
  handlers["cancel_webdav_upload"].sync = cancel_webdav_upload;
  handlers["cancel_webdav_download"].sync = cancel_webdav_download;
  handlers["cancel_feedback_log_upload"].sync = cancel_feedback_log_upload;
  handlers["open_main_devtools"].sync = open_main_devtools;
  handlers["export_logs"].async = export_logs;
  handlers["upload_feedback_logs"].async = upload_feedback_logs;
  handlers["auto_upload_mirror_failure_logs"].async = auto_upload_mirror_failure_logs;
  handlers["auto_upload_crash_logs"].async = auto_upload_crash_logs;
}

}  // namespace velmora::commands::detail
