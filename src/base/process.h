// Child programs, started by argument list and never through a shell: their own process group, a
// signal when the parent dies, captured or inherited streams, and a wait with a deadline that
// stops the whole group and reaps the child. Start failures read "<program>: <message> (os
// error N)".
#pragma once

#include <chrono>
#include <csignal>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace velmora::base {

enum class Stdio { inherit, null, capture };

struct ProcessSpec {
  // argv[0] is the program: a path when it holds a "/", else looked up in PATH (the child's PATH
  // when `env` sets one).
  std::vector<std::string> argv;
  // Added to the parent's environment, replacing a variable of the same name.
  std::vector<std::pair<std::string, std::string>> env;
  Stdio stdin_mode = Stdio::null;  // capture is not offered for stdin and counts as null
  Stdio stdout_mode = Stdio::inherit;
  Stdio stderr_mode = Stdio::inherit;
  // A group of its own, so that a stop reaches the helpers the child starts too.
  bool own_group = true;
  // Sent to the child when the thread that started it ends (PR_SET_PDEATHSIG); 0 for none.
  int parent_death_signal = SIGTERM;
  // Descriptors the child keeps, for one told their numbers (they must not be close-on-exec).
  // Every other descriptor of ours above standard error is closed in the child.
  std::vector<int> kept_fds{};
  // The child starts in this folder; empty keeps the parent's. A folder that cannot be entered
  // fails the start as a missing program does.
  std::filesystem::path working_dir{};
};

struct ExitStatus {
  std::optional<int> code;  // absent when a signal ended the child
  int signal = 0;

  // The exit code, or 128 + the signal, as a shell reports it.
  int shell_code() const { return code ? *code : 128 + signal; }
};

struct Finished {
  ExitStatus status;
  bool timed_out = false;  // stopped at the deadline
  std::string out;         // captured standard output
  std::string err;         // captured standard error
};

inline constexpr std::chrono::milliseconds kStopGrace{2000};

// One started child. Move-only; the destructor stops (SIGKILL) and reaps a child still running.
// Calls on one Process come from one thread at a time.
class Process {
public:
  static std::expected<Process, std::string> spawn(const ProcessSpec& launch);

  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  pid_t pid() const { return pid_; }

  // The status once the child has ended (and is reaped), nothing while it runs.
  std::expected<std::optional<ExitStatus>, std::string> try_wait();

  // Collects captured output until the child ends.
  std::expected<Finished, std::string> wait();

  // As wait(), but at `limit` the child is stopped as by stop(grace) and `timed_out` is set.
  std::expected<Finished, std::string> wait_for(std::chrono::milliseconds limit,
                                                std::chrono::milliseconds grace = kStopGrace);

  // Waits until the child ends or `deadline` passes, collecting output; true once it ended. The
  // child is not reaped, so its group can still be signalled.
  bool wait_until(std::chrono::steady_clock::time_point deadline);

  // Sends `sig` to the child's group (the child alone when it has none).
  void signal(int sig) const;

  // Hands the non-blocking read end of captured standard error over: the caller reads (on the
  // runtime, say) and closes it, and the waits here no longer collect it. -1 when not captured.
  int release_stderr() { return std::exchange(err_fd_, -1); }

  // The same for captured standard output.
  int release_stdout() { return std::exchange(out_fd_, -1); }

  // SIGTERM, then SIGKILL to the group once the child ended or `grace` passed (helpers left in
  // the group go too); reaps. The status of a child that was reaped already.
  ExitStatus stop(std::chrono::milliseconds grace);

private:
  Process() = default;

  void read_ready(int timeout_ms);
  void drain();
  std::expected<ExitStatus, std::string> reap();
  Finished finish(bool timed_out);
  void close_fds();

  pid_t pid_ = -1;
  int pidfd_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  bool own_group_ = false;
  std::optional<ExitStatus> status_;
  std::string out_;
  std::string err_;
};

// Runs the child to its end, or until `limit` where it is stopped as by Process::wait_for.
std::expected<Finished, std::string> run(const ProcessSpec& launch,
                                         std::optional<std::chrono::milliseconds> limit = {},
                                         std::chrono::milliseconds grace = kStopGrace);

// Runs `work` in a forked copy of this process (no exec: nothing is loaded again) and answers
// the text it returned; at `limit` the copy is killed and reaped and `timed_out` is set. For
// short, self-contained work (reading files, one X query): the copy has only the calling
// thread, so `work` must not wait on locks another thread may have held at the fork.
struct ForkedResult {
  std::string out;
  bool timed_out = false;
  bool failed = false;  // `work` threw, or the copy ended otherwise than by returning
};

std::expected<ForkedResult, std::string> run_forked(const std::function<std::string()>& work,
                                                    std::chrono::milliseconds limit);

// Starts argv outside our care: a session of its own, adopted by init, stdin from /dev/null and
// the other streams inherited; nobody waits for it. Fails when the program cannot be started.
std::expected<void, std::string> spawn_detached(const std::vector<std::string>& argv);

// The running executable, from /proc/self/exe.
std::expected<std::filesystem::path, std::string> current_exe();

}  // namespace velmora::base
