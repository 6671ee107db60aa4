// The crash handler on Linux. Everything the handler touches is prepared at installation; in
// the handler only async-signal-safe calls run (open, fchmod, write, rename, clock_gettime, prctl,
// process_vm_readv, backtrace_symbols_fd after a warm-up call of backtrace).
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

#include <execinfo.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>

#include "platform/crash_dump/crash_dump.h"
#include "platform/crash_dump/signal_safe_time.h"
#include "records/json/value.h"

namespace velmora::crash_dump {

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr std::size_t kAltStackBytes = 256 * 1024;
constexpr std::size_t kMaxStackWords = 256;
constexpr int kMaxFrames = 64;
constexpr std::size_t kPathMax = 4096;

// Fixed at installation, read-only afterwards (the handler reads it).
struct Prepared {
  char dir[kPathMax] = {};                // dump folder with a trailing '/'
  char latest_path[kPathMax] = {};        // .../crash_latest.dmp
  char note_path[kPathMax] = {};          // .../crash_dump_latest.json
  char note_tmp_path[kPathMax] = {};      // written first, then renamed over note_path
  char quoted_latest[kPathMax * 2] = {};  // JSON text of latest_path
  char quoted_session[1024] = {};         // JSON text of the session identifier
  char session[512] = {};
  std::int32_t offset_seconds = 0;
};

Prepared g_prepared;
std::atomic<bool> g_ready{false};
std::atomic<int> g_in_handler{0};
std::mutex g_install_mutex;
std::optional<std::filesystem::path> g_dir;  // guarded by g_install_mutex

bool copy_text(char* out, std::size_t cap, const std::string& text) {
  if (text.size() + 1 > cap || text.find('\0') != std::string::npos) {
    return false;
  }
  std::memcpy(out, text.c_str(), text.size() + 1);
  return true;
}

std::int32_t local_offset_now() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr) {
    return 0;
  }
  return static_cast<std::int32_t>(local.tm_gmtoff);
}

// A small buffered writer over a file descriptor.
class SafeOut {
public:
  explicit SafeOut(int fd) : fd_(fd) {}

  ~SafeOut() { flush(); }

  void text(const char* s) {
    while (*s != '\0') {
      ch(*s++);
    }
  }

  void ch(char c) {
    if (len_ == sizeof(buf_)) {
      flush();
    }
    buf_[len_++] = c;
  }

  void dec(std::int64_t v) {
    if (v < 0) {
      ch('-');
      udec(static_cast<std::uint64_t>(-(v + 1)) + 1);
    } else {
      udec(static_cast<std::uint64_t>(v));
    }
  }

  void udec(std::uint64_t v) {
    char tmp[24];
    int n = 0;
    do {
      tmp[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    while (n > 0) {
      ch(tmp[--n]);
    }
  }

  void hex(std::uint64_t v) {
    static constexpr char kDigits[] = "0123456789abcdef";
    text("0x");
    for (int shift = 60; shift >= 0; shift -= 4) {
      ch(kDigits[(v >> shift) & 0xf]);
    }
  }

  void flush() {
    std::size_t done = 0;
    while (done < len_) {
      ssize_t n = ::write(fd_, buf_ + done, len_ - done);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    len_ = 0;
  }

private:
  int fd_;
  char buf_[1024];
  std::size_t len_ = 0;
};

const char* signal_name(int sig) {
  switch (sig) {
  case SIGSEGV:
    return "SIGSEGV";
  case SIGBUS:
    return "SIGBUS";
  case SIGFPE:
    return "SIGFPE";
  case SIGILL:
    return "SIGILL";
  default:
    return "SIGNAL";
  }
}

struct Register {
  const char* name;
  std::uint64_t value;
};

// Fills `out` from the interrupted context; answers how many were filled.
int read_registers(const ucontext_t* uc, Register (&out)[40], std::uint64_t& sp) {
  int n = 0;
  sp = 0;
#if defined(__x86_64__)
  static constexpr struct {
    const char* name;
    int index;
  } kRegs[] = {{"r8", REG_R8},   {"r9", REG_R9},     {"r10", REG_R10}, {"r11", REG_R11},
               {"r12", REG_R12}, {"r13", REG_R13},   {"r14", REG_R14}, {"r15", REG_R15},
               {"rdi", REG_RDI}, {"rsi", REG_RSI},   {"rbp", REG_RBP}, {"rbx", REG_RBX},
               {"rdx", REG_RDX}, {"rax", REG_RAX},   {"rcx", REG_RCX}, {"rsp", REG_RSP},
               {"rip", REG_RIP}, {"eflags", REG_EFL}};

  for (const auto& r : kRegs) {
    out[n++] = {r.name, static_cast<std::uint64_t>(uc->uc_mcontext.gregs[r.index])};
  }
  sp = static_cast<std::uint64_t>(uc->uc_mcontext.gregs[REG_RSP]);
#elif defined(__aarch64__)
  static const char* const kNames[] = {"x0",  "x1",  "x2",  "x3",  "x4",  "x5",  "x6",  "x7",
                                       "x8",  "x9",  "x10", "x11", "x12", "x13", "x14", "x15",
                                       "x16", "x17", "x18", "x19", "x20", "x21", "x22", "x23",
                                       "x24", "x25", "x26", "x27", "x28", "x29", "x30"};
  for (int i = 0; i < 31; ++i) {
    out[n++] = {kNames[i], uc->uc_mcontext.regs[i]};
  }
  out[n++] = {"sp", uc->uc_mcontext.sp};
  out[n++] = {"pc", uc->uc_mcontext.pc};
  out[n++] = {"pstate", uc->uc_mcontext.pstate};
  sp = uc->uc_mcontext.sp;
#else
  (void)uc;
  (void)out;
#endif
  return n;
}

// Copies what can be read of [addr, addr + len) without faulting; answers the bytes copied.
std::size_t read_own_memory(std::uint64_t addr, void* out, std::size_t len) {
  iovec local{out, len};
  iovec remote{reinterpret_cast<void*>(addr), len};
  ssize_t n = ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

void write_dump(int fd,
                int sig,
                const siginfo_t* info,
                const ucontext_t* uc,
                const char* captured_at,
                void* const* frames,
                int frame_count) {
  SafeOut out(fd);
  out.text(kFormatMagic);
  out.text("\npid: ");
  out.udec(static_cast<std::uint64_t>(::getpid()));
  out.text("\ntid: ");
  out.dec(static_cast<std::int64_t>(::syscall(SYS_gettid)));
  char name[17] = {};
  if (::prctl(PR_GET_NAME, name, 0, 0, 0) != 0) {
    name[0] = '\0';
  }
  out.text("\nthread: ");
  out.text(name);
  out.text("\nsession_id: ");
  out.text(g_prepared.session);
  out.text("\ncaptured_at: ");
  out.text(captured_at);
  out.text("\nsignal: ");
  out.dec(sig);
  out.ch(' ');
  out.text(signal_name(sig));
  out.text("\nsi_code: ");
  out.dec(info != nullptr ? info->si_code : 0);
  out.text("\nfault_address: ");
  out.hex(info != nullptr ? reinterpret_cast<std::uint64_t>(info->si_addr) : 0);
  out.text("\nregisters:\n");
  Register regs[40];
  std::uint64_t sp = 0;
  int count = uc != nullptr ? read_registers(uc, regs, sp) : 0;
  if (count == 0) {
    out.text("  unavailable\n");
  }
  for (int i = 0; i < count; ++i) {
    out.text("  ");
    out.text(regs[i].name);
    out.ch(' ');
    out.hex(regs[i].value);
    out.ch('\n');
  }
  out.text("stack_pointer: ");
  out.hex(sp);
  std::uint64_t words[kMaxStackWords];
  std::size_t got = sp != 0 ? read_own_memory(sp, words, sizeof(words)) / sizeof(words[0]) : 0;
  out.text("\nstack_words: ");
  out.udec(got);
  out.ch('\n');
  for (std::size_t i = 0; i < got; ++i) {
    out.text("  ");
    out.hex(sp + i * sizeof(words[0]));
    out.ch(' ');
    out.hex(words[i]);
    out.ch('\n');
  }
  out.text("backtrace:\n");
  out.flush();
  if (frame_count > 0) {
    ::backtrace_symbols_fd(frames, frame_count, fd);
  }
  out.text("end\n");
}

void write_note(const char* captured_at) {
  int fd = ::open(g_prepared.note_tmp_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    return;
  }
  ::fchmod(fd, 0600);  // a leftover of an earlier version keeps its mode through O_CREAT
  {
    SafeOut out(fd);
    out.text("{\n  \"captured_at\": \"");
    out.text(captured_at);
    out.text("\",\n  \"dump_file\": ");
    out.text(g_prepared.quoted_latest);
    out.text(",\n  \"pid\": ");
    out.udec(static_cast<std::uint64_t>(::getpid()));
    out.text(",\n  \"session_id\": ");
    out.text(g_prepared.quoted_session);
    out.text("\n}");
  }
  ::close(fd);
  ::rename(g_prepared.note_tmp_path, g_prepared.note_path);
}

void append_text(char* out, std::size_t& n, std::size_t cap, const char* s) {
  while (*s != '\0' && n + 1 < cap) {
    out[n++] = *s++;
  }
  out[n] = '\0';
}

void append_digits(char* out, std::size_t& n, std::size_t cap, std::int64_t v, int width) {
  char tmp[24];
  int len = 0;
  std::uint64_t u = v < 0 ? 0 : static_cast<std::uint64_t>(v);
  do {
    tmp[len++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  while (len < width) {
    tmp[len++] = '0';
  }
  while (len > 0 && n + 1 < cap) {
    out[n++] = tmp[--len];
  }
  out[n] = '\0';
}

void handle_crash(int sig, siginfo_t* info, void* context) {
  // A second crashing thread waits for the first one to end the process.
  if (g_in_handler.fetch_add(1) != 0) {
    for (;;) {
      ::pause();
    }
  }
  int saved_errno = errno;
  if (g_ready.load()) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    char captured_at[kRfc3339Max];
    format_rfc3339(captured_at, now.tv_sec, now.tv_nsec, g_prepared.offset_seconds);

    CivilTime t = civil_from_unix(now.tv_sec + g_prepared.offset_seconds);
    char stamped[kPathMax];
    std::size_t n = 0;
    append_text(stamped, n, sizeof(stamped), g_prepared.dir);
    append_text(stamped, n, sizeof(stamped), "crash_");
    append_digits(stamped, n, sizeof(stamped), t.year, 4);
    append_digits(stamped, n, sizeof(stamped), t.month, 2);
    append_digits(stamped, n, sizeof(stamped), t.day, 2);
    append_text(stamped, n, sizeof(stamped), "_");
    append_digits(stamped, n, sizeof(stamped), t.hour, 2);
    append_digits(stamped, n, sizeof(stamped), t.minute, 2);
    append_digits(stamped, n, sizeof(stamped), t.second, 2);
    append_text(stamped, n, sizeof(stamped), "_pid");
    append_digits(stamped, n, sizeof(stamped), ::getpid(), 1);
    append_text(stamped, n, sizeof(stamped), ".dmp");

    void* frames[kMaxFrames];
    int frame_count = ::backtrace(frames, kMaxFrames);
    const auto* uc = static_cast<const ucontext_t*>(context);
    const char* targets[] = {stamped, g_prepared.latest_path};
    for (const char* target : targets) {
      // Stack words and registers may hold anything the process had: this user's alone.
      int fd = ::open(target, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd < 0) {
        continue;  // the other target and the note are still written
      }
      ::fchmod(fd, 0600);
      write_dump(fd, sig, info, uc, captured_at, frames, frame_count);
      ::close(fd);
    }
    write_note(captured_at);
  }

  // Default action again, then deliver: a fault re-faults on return, a sent signal is pending.
  struct sigaction dfl {};

  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  errno = saved_errno;
  ::raise(sig);
}

}  // namespace

void prepare_thread_alt_stack() {
  stack_t current{};
  if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) {
    return;  // this thread has one already
  }
  void* mem =
      ::mmap(nullptr, kAltStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) {
    return;
  }
  stack_t alt{};
  alt.ss_sp = mem;
  alt.ss_size = kAltStackBytes;
  alt.ss_flags = 0;
  if (::sigaltstack(&alt, nullptr) != 0) {
    ::munmap(mem, kAltStackBytes);
  }
  // Kept for the thread's life: the kernel may switch to it at any moment.
}

std::expected<void, std::string> install_crash_handler(const CrashHandlerOptions& options) {
  std::lock_guard lock(g_install_mutex);
  if (!g_dir) {
    if (options.dump_dir.empty()) {
      return std::unexpected(std::string("crash dump folder is empty"));
    }
    std::string dir = options.dump_dir.string();
    if (dir.back() != '/') {
      dir += '/';
    }
    std::string latest = dir + kLatestDumpName;
    std::string note = dir + kNoteName;
    std::string quoted_latest;
    json::append_quoted(quoted_latest, latest);
    std::string quoted_session;
    json::append_quoted(quoted_session, options.session_id);
    // Room for the time-stamped name (crash_YYYYMMDD_HHMMSS_pidNNNNNNNNNN.dmp) after the folder.
    if (dir.size() + 48 > kPathMax || !copy_text(g_prepared.dir, kPathMax, dir) ||
        !copy_text(g_prepared.latest_path, kPathMax, latest) ||
        !copy_text(g_prepared.note_path, kPathMax, note) ||
        !copy_text(g_prepared.note_tmp_path, kPathMax, note + ".tmp") ||
        !copy_text(g_prepared.quoted_latest, sizeof(g_prepared.quoted_latest), quoted_latest) ||
        !copy_text(g_prepared.session, sizeof(g_prepared.session), options.session_id) ||
        !copy_text(g_prepared.quoted_session, sizeof(g_prepared.quoted_session), quoted_session)) {
      return std::unexpected("crash dump paths are too long: " + dir);
    }
    g_prepared.offset_seconds = local_offset_now();
    g_dir = options.dump_dir;
  }
  // The first backtrace() loads libgcc; doing it here keeps the handler free of allocation.
  void* warm[4];
  (void)::backtrace(warm, 4);
  prepare_thread_alt_stack();
  g_ready.store(true);

  struct sigaction action {};

  action.sa_sigaction = handle_crash;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int sig : kSignals) {
    sigaddset(&action.sa_mask, sig);
  }
  for (int sig : kSignals) {
    if (::sigaction(sig, &action, nullptr) != 0) {
      return std::unexpected(std::string("sigaction failed: ") + std::strerror(errno));
    }
  }
  return {};
}

std::optional<std::filesystem::path> installed_dump_dir() {
  std::lock_guard lock(g_install_mutex);
  return g_dir;
}

std::string timestamped_dump_name(const std::tm& local, std::uint32_t pid) {
  char stamp[32];
  std::strftime(stamp, sizeof(stamp), "%Y%m%d_%H%M%S", &local);
  return std::string("crash_") + stamp + "_pid" + std::to_string(pid) + ".dmp";
}

}  // namespace velmora::crash_dump
