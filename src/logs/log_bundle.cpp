// Packing order matters: the refreshed files are written before the folder is listed, so the
// listing sees them; a cancel is honoured before the file exists and before each entry. Files
// are streamed through the compressor, never held whole.
#include "logs/log_bundle.h"

#include <cerrno>
#include <string_view>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/session_id.h"
#include "base/os_error.h"
#include "base/utf8.h"
#include "diagnostics/startup_records.h"
#include "logging/logging.h"
#include "logs/zip_writer.h"
#include "records/app_paths.h"

namespace velmora::logs {

namespace fs = std::filesystem;

namespace {

// Large enough that system calls cost little beside compression, small enough to stay in cache.
constexpr std::size_t kReadChunk = 128 * 1024;

bool cancelled(const CancelFlag& cancel) {
  return cancel && cancel->load();
}

void warn_export(const std::string& what, const std::string& error) {
  logging::get("velmoracast_desktop")
      ->warn("[Debug Export][session:{}] {}{}", app::format_file_stamp(), what, error);
}

// Passes the file into the entry in progress through `chunk`, one piece at a time, so memory
// stays the same whatever the file's size; a file too large for the archive is refused first.
StepResult pack_file(const fs::path& path, ZipWriter& zip, std::vector<char>& chunk) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return std::unexpected("Failed to open log file: " + base::os_error_text(errno));
  }

  struct Closer {
    int fd;

    ~Closer() { ::close(fd); }
  } closer{fd};

  struct stat st {};

  if (::fstat(fd, &st) == 0 && st.st_size > 0) {
    if (auto fits = zip.expect_size(static_cast<std::uint64_t>(st.st_size)); !fits) {
      return std::unexpected("Failed to write to zip: " + fits.error());
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  }
  for (;;) {
    ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected("Failed to read log file: " + base::os_error_text(errno));
    }
    if (n == 0) {
      return {};
    }
    if (auto wrote = zip.write(std::string_view(chunk.data(), static_cast<std::size_t>(n)));
        !wrote) {
      return std::unexpected("Failed to write to zip: " + wrote.error());
    }
  }
}

// The entries, after the archive was started; the caller closes the archive either way.
StepResult pack_entries(ZipWriter& zip,
                        const fs::path& folder,
                        const DosTime& stamp,
                        const CancelFlag& cancel,
                        const std::function<void(const std::string&)>& on_entry_packed) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    return std::unexpected(base::os_error_text(ec));
  }
  std::vector<char> chunk(kReadChunk);
  ZipEntryOptions options;
  options.modified = stamp;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (cancelled(cancel)) {
      return std::unexpected(std::string(kCancelledUploadText));
    }
    const fs::path path = it->path();
    std::error_code sec;
    if (!fs::is_regular_file(path, sec) || sec) {
      continue;
    }
    std::string name = base::path_text(path.filename());
    if (auto started = zip.start_entry(name, options); !started) {
      return std::unexpected("Failed to add file to zip: " + started.error());
    }
    if (auto packed = pack_file(path, zip, chunk); !packed) {
      return packed;
    }
    if (on_entry_packed) {
      on_entry_packed(name);
    }
  }
  if (ec) {
    return std::unexpected(base::os_error_text(ec));
  }
  return {};
}

}  // namespace

BundleDeps default_bundle_deps(const diagnostics::Context& ctx) {
  BundleDeps deps;
  deps.log_dir = ctx.log_dir;
  deps.write_debug_session_summary = [ctx]() -> StepResult {
    auto written = diagnostics::write_debug_session_summary(ctx);
    if (!written) {
      return std::unexpected(written.error());
    }
    return {};
  };
  deps.now_utc = [] {
    return std::time(nullptr);
  };
  return deps;
}

StepResult build_logs_zip(const BundleDeps& deps,
                          const std::string& destination,
                          const CancelFlag& cancel,
                          CreateMode mode) {
  auto folder = deps.log_dir();
  if (!folder) {
    return std::unexpected("Failed to get log dir: " + folder.error());
  }
  std::error_code ec;
  if (!fs::exists(fs::status(*folder, ec)) || ec) {
    return std::unexpected(std::string("Log directory does not exist"));
  }
  if (deps.write_debug_session_summary) {
    if (auto done = deps.write_debug_session_summary(); !done) {
      warn_export("Failed to write debug session summary: ", done.error());
    }
  }
  if (deps.write_rtsp_snapshot) {
    if (auto done = deps.write_rtsp_snapshot(*folder / kRtspSnapshotFile); !done) {
      warn_export("Failed to export RTSP debug snapshot into log dir: ", done.error());
    }
  }
  if (deps.write_native_webrtc_snapshot) {
    if (auto done = deps.write_native_webrtc_snapshot(*folder / kNativeWebrtcSnapshotFile); !done) {
      warn_export("Failed to export Native WebRTC debug snapshot into log dir: ", done.error());
    }
  }
  if (cancelled(cancel)) {
    return std::unexpected(std::string(kCancelledUploadText));
  }
  fs::path target(destination);
  if (target.has_parent_path()) {
    ec = paths::make_private_dir(target.parent_path());
    if (ec) {
      return std::unexpected("Failed to create zip parent dir: " + base::os_error_text(ec));
    }
  }
  auto fd = create_truncated(target, mode == CreateMode::exclusive);
  if (!fd) {
    return std::unexpected("Failed to create zip file: " + fd.error());
  }
  ZipWriter zip(*fd);
  const DosTime stamp = dos_time_from_utc(deps.now_utc ? deps.now_utc() : std::time(nullptr));
  auto packed = pack_entries(zip, *folder, stamp, cancel, deps.on_entry_packed);
  // Closed in every case, so a cancelled or failed bundle is still a readable archive.
  auto finished = zip.finish();
  if (!packed) {
    return packed;
  }
  if (!finished) {
    return std::unexpected("Failed to finish zip: " + finished.error());
  }
  return {};
}

std::expected<std::string, std::string>
export_logs(const BundleDeps& deps,
            const std::string& save_path,
            const std::function<void(const std::string&)>& open_folder_and_select) {
  if (auto built = build_logs_zip(deps, save_path); !built) {
    return std::unexpected(built.error());
  }
  if (open_folder_and_select) {
    open_folder_and_select(save_path);
  }
  return save_path;
}

}  // namespace velmora::logs
