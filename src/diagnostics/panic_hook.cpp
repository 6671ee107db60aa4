// The fatal-error hook and the terminate handler that leads to it.
#include "diagnostics/panic_hook.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <memory>
#include <mutex>

#include <backtrace.h>
#include <cxxabi.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "diagnostics/runtime_state.h"
#include "diagnostics/time_format.h"
#include "logging/logging.h"
#include "records/app_paths.h"

namespace velmora::diagnostics {

namespace fs = std::filesystem;

namespace {

struct HookState {
  Context ctx;
  fs::path panic_path;
  fs::path state_path;
};

std::mutex g_mutex;
std::shared_ptr<const HookState> g_hook;  // guarded by g_mutex
// Made at the first capture, not at installation: the symbol and line tables take a large
// part of the start and tens of MiB that a run without a fatal error never uses.
backtrace_state* g_backtrace = nullptr;
std::once_flag g_backtrace_once;
std::string g_process_name;  // the name threads inherit; fixed at installation

std::shared_ptr<const HookState> hook() {
  std::lock_guard lock(g_mutex);
  return g_hook;
}

std::string demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> out(
      abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
  return status == 0 && out ? std::string(out.get()) : std::string(name);
}

struct Frames {
  std::string text;
  int index = 0;
};

int on_frame(void* data, std::uintptr_t pc, const char* file, int line, const char* function) {
  auto* frames = static_cast<Frames*>(data);
  if (pc == static_cast<std::uintptr_t>(-1)) {
    return 0;
  }
  char address[32];
  std::snprintf(address, sizeof(address), "0x%lx", static_cast<unsigned long>(pc));
  frames->text += std::to_string(frames->index++) + ": " +
                  (function != nullptr ? demangle(function) : std::string("<unknown>"));
  if (file != nullptr) {
    frames->text += " at " + std::string(file) + ":" + std::to_string(line);
  } else {
    frames->text += std::string(" [") + address + "]";
  }
  frames->text += "\n";
  return 0;
}

void on_backtrace_error(void*, const char*, int) {
}

std::string read_process_name() {
  std::ifstream in("/proc/self/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

void write_default(const std::string& thread, const PanicInfo& info) {
  std::string text = "thread '" + thread + "' panicked at " + format_location(info.location) +
                     ":\n" + info.message.value_or("unknown panic payload") + "\n";
  std::fputs(text.c_str(), stderr);
}

[[noreturn]] void on_terminate() {
  PanicInfo info;
  if (auto current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      info.message = e.what();
    } catch (const std::string& s) {
      info.message = s;
    } catch (const char* s) {
      info.message = s != nullptr ? std::string(s) : std::string();
    } catch (...) {
    }
  } else {
    info.message = "terminate called without an active exception";
  }
  record_panic(info);
  std::abort();
}

}  // namespace

std::string format_location(const std::optional<SourcePosition>& location) {
  if (!location) {
    return "unknown";
  }
  return location->file + ":" + std::to_string(location->line) + ":" +
         std::to_string(location->column);
}

std::string current_thread_name() {
  if (::syscall(SYS_gettid) == ::getpid()) {
    return "main";
  }
  char name[32] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof(name)) != 0 || name[0] == '\0') {
    return "unnamed";
  }
  std::string process;
  {
    std::lock_guard lock(g_mutex);
    process = g_process_name;
  }
  if (process.empty()) {
    process = read_process_name();
  }
  return name == process ? "unnamed" : std::string(name);
}

std::string capture_backtrace_text() {
  std::call_once(g_backtrace_once, [] {
    g_backtrace = backtrace_create_state(nullptr, 1, on_backtrace_error, nullptr);
  });
  Frames frames;
  if (g_backtrace != nullptr) {
    backtrace_full(g_backtrace, 1, on_frame, on_backtrace_error, &frames);
  }
  if (frames.text.empty()) {
    frames.text = "<backtrace unavailable>\n";
  }
  return frames.text;
}

json::Value build_panic_report(const PanicInfo& info,
                               const std::string& thread,
                               const std::string& backtrace,
                               const std::string& captured_at,
                               const std::string& session_id) {
  json::Value report = json::Value::object();
  report["backtrace"] = backtrace;
  report["captured_at"] = captured_at;
  report["location"] = format_location(info.location);
  report["message"] = info.message.value_or("unknown panic payload");
  report["session_id"] = session_id;
  report["thread"] = thread;
  return report;
}

void install_panic_hook(const Context& ctx) {
  auto dir = ctx.log_dir();
  if (!dir) {
    return;
  }
  (void)paths::make_private_dir(*dir);  // a failure only makes the hook's writes fail
  auto state =
      std::make_shared<HookState>(HookState{ctx, *dir / kPanicFile, *dir / kRuntimeStateFile});
  {
    std::lock_guard lock(g_mutex);
    g_hook = std::move(state);
    g_process_name = read_process_name();
  }
  std::set_terminate(on_terminate);
}

void record_panic(const PanicInfo& info) {
  // A failure inside the hook must not recurse into it.
  thread_local bool in_hook = false;
  const std::string thread = current_thread_name();
  auto state = hook();
  if (!state || in_hook) {
    write_default(thread, info);
    return;
  }
  in_hook = true;
  try {
    const Context& ctx = state->ctx;
    std::string message = info.message.value_or("unknown panic payload");
    std::string location = format_location(info.location);
    json::Value report = build_panic_report(info, thread, capture_backtrace_text(),
                                            format_local_rfc3339(ctx.now()), ctx.session_id);
    (void)paths::write_file_atomic(state->panic_path, json::write_pretty(report),
                                   paths::FileAccess::owner_only);

    json::Value record = json::Value::object();
    record["extra"] = std::move(report);
    record["note"] = "panic_hook_captured";
    record["pid"] = ctx.pid;
    record["session_id"] = ctx.session_id;
    record["status"] = "panic";
    record["updated_at"] = format_local_rfc3339(ctx.now());
    (void)paths::write_file_atomic(state->state_path, json::write_pretty(record),
                                   paths::FileAccess::owner_only);

    auto log = logging::get("velmoracast_desktop");
    log->error("[Runtime Panic][session:{}] message={} location={} thread={}", ctx.session_id,
               message, location, thread);
    log->flush();
  } catch (...) {
    write_default(thread, info);
  }
  in_hook = false;
}

void fatal(std::string_view message, std::source_location where) {
  PanicInfo info;
  info.message = std::string(message);
  info.location = SourcePosition{where.file_name(), where.line(), where.column()};
  record_panic(info);
  std::abort();
}

}  // namespace velmora::diagnostics
