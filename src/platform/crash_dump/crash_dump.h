// The process's native crash trap: a signal handler of our own that writes two dump files and a
// small JSON note into a folder fixed at installation, then lets the signal end the process.
//
// Dump format, version 1 (text, ASCII, one item per line, written with async-signal-safe calls):
//
//   VELMORA CRASH DUMP 1
//   pid: <decimal>
//   tid: <decimal>
//   thread: <the crashing thread's kernel name>
//   session_id: <the run's session identifier>
//   captured_at: <local time, RFC 3339 with offset>
//   signal: <number> <name, e.g. SIGSEGV>
//   si_code: <signed decimal>
//   fault_address: 0x<16 hex digits>          (si_addr; the sender's pid for kill(2) signals)
//   registers:
//     <name> 0x<16 hex digits>                (x86-64: r8..r15, rdi, rsi, rbp, rbx, rdx, rax,
//                                              rcx, rsp, rip, eflags; aarch64: x0..x30, sp, pc,
//                                              pstate; "unavailable" elsewhere)
//   stack_pointer: 0x<16 hex digits>
//   stack_words: <count>                      (up to 256 words read upward from the stack
//     0x<address> 0x<value>                    pointer, stopping at the first unreadable page)
//   backtrace:
//     <one frame per line: module(symbol+offset) [0xaddress], as backtrace_symbols_fd writes>
//   end
//
// Linux stand-in for the unhandled-exception filter and its minidumps.
#pragma once

#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace velmora::crash_dump {

inline constexpr const char* kLatestDumpName = "crash_latest.dmp";
inline constexpr const char* kNoteName = "crash_dump_latest.json";
inline constexpr const char* kFormatMagic = "VELMORA CRASH DUMP 1";

struct CrashHandlerOptions {
  std::filesystem::path dump_dir;
  std::string session_id;
};

// Fixes the dump folder (a folder set by an earlier call stays), prepares every path and text
// the handler needs, gives the calling thread an alternate signal stack and installs the
// handler for SIGSEGV, SIGBUS, SIGFPE and SIGILL, replacing the handlers before it. The
// local-time offset is taken now; the handler cannot consult the time-zone database.
// Call early, from the main thread.
std::expected<void, std::string> install_crash_handler(const CrashHandlerOptions& options);

// The folder fixed by the first successful installation.
std::optional<std::filesystem::path> installed_dump_dir();

// Gives the calling thread its own alternate signal stack so a stack overflow there is caught
// too. Threads without one are still caught, on their own stack.
void prepare_thread_alt_stack();

// "crash_" + %Y%m%d_%H%M%S of `local` + "_pid" + pid + ".dmp".
std::string timestamped_dump_name(const std::tm& local, std::uint32_t pid);

}  // namespace velmora::crash_dump
