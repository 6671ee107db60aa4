// Child programs of the RTSP road over base::Process, with the output handed to a reader.
#include "rtsp/child_program.h"

#include <utility>

#include <unistd.h>

namespace velmora::rtsp {

namespace {

void close_fd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

}  // namespace

void ExitRecord::set(const base::ExitStatus& status) {
  std::lock_guard lock(mutex_);
  status_ = status;
}

std::optional<base::ExitStatus> ExitRecord::get() const {
  std::lock_guard lock(mutex_);
  return status_;
}

ChildOutput::ChildOutput(const ChildProgramPtr& program, int out_fd, int err_fd)
    : program_(program), exit_(program->exit_), out_fd_(out_fd), err_fd_(err_fd) {
}

ChildOutput::ChildOutput(ChildOutput&& other) noexcept
    : program_(std::move(other.program_)), exit_(std::move(other.exit_)),
      out_fd_(std::exchange(other.out_fd_, -1)), err_fd_(std::exchange(other.err_fd_, -1)) {
}

ChildOutput& ChildOutput::operator=(ChildOutput&& other) noexcept {
  if (this != &other) {
    close_fd(out_fd_);
    close_fd(err_fd_);
    program_ = std::move(other.program_);
    exit_ = std::move(other.exit_);
    out_fd_ = std::exchange(other.out_fd_, -1);
    err_fd_ = std::exchange(other.err_fd_, -1);
  }
  return *this;
}

ChildOutput::~ChildOutput() {
  close_fd(out_fd_);
  close_fd(err_fd_);
}

int ChildOutput::release_stdout() {
  return std::exchange(out_fd_, -1);
}

int ChildOutput::release_stderr() {
  return std::exchange(err_fd_, -1);
}

std::optional<base::ExitStatus> ChildOutput::poll_exit() const {
  if (!exit_) {
    return base::ExitStatus{};
  }
  if (auto known = exit_->get()) {
    return known;
  }
  if (auto program = program_.lock()) {
    return program->poll_exit();
  }
  return exit_->get();  // the last handle went: its stop recorded the status
}

ChildProgram::ChildProgram(base::Process process)
    : process_(std::move(process)), pid_(process_.pid()) {
}

ChildProgram::~ChildProgram() {
  stop();
}

std::expected<StartedChild, std::string>
ChildProgram::start(std::vector<std::string> argv, const std::filesystem::path& working_dir) {
  base::ProcessSpec launch;
  launch.argv = std::move(argv);
  launch.stdout_mode = base::Stdio::capture;
  launch.stderr_mode = base::Stdio::capture;
  launch.working_dir = working_dir;
  auto process = base::Process::spawn(launch);
  if (!process) {
    return std::unexpected(process.error());
  }
  const int out_fd = process->release_stdout();
  const int err_fd = process->release_stderr();
  ChildProgramPtr program(new ChildProgram(std::move(*process)));
  return StartedChild{program, ChildOutput(program, out_fd, err_fd)};
}

base::ExitStatus ChildProgram::stop() {
  std::lock_guard lock(mutex_);
  const auto status = process_.stop(base::kStopGrace);
  exit_->set(status);
  return status;
}

std::optional<base::ExitStatus> ChildProgram::poll_exit() {
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) {
    return std::nullopt;
  }
  auto status = process_.try_wait();
  if (!status) {
    exit_->set(base::ExitStatus{});  // cannot be waited for: counts as ended
    return base::ExitStatus{};
  }
  if (*status) {
    exit_->set(**status);
  }
  return *status;
}

}  // namespace velmora::rtsp
