#include "selfupdate/launcher_install.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <random>

#include "common/file_system.h"
#include "common/io_error.h"

namespace nimbra {
namespace {

constexpr std::string_view kDeletedSuffix = " (deleted)";
// Each attempt loses its new file only to a clean-up that opened the name in the instant between
// its creation and its lock; several in a row mean something else is emptying the folder.
constexpr int kCreateAttempts = 4;

std::optional<Path> read_own_executable() {
  std::string buffer(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) return std::nullopt;
  buffer.resize(static_cast<size_t>(n));
  // Once the file was replaced, the link names the old, unlinked file with this suffix.
  if (buffer.ends_with(kDeletedSuffix)) buffer.resize(buffer.size() - kDeletedSuffix.size());
  return Path(std::move(buffer));
}

const std::optional<Path>& own_executable() {
  static const std::optional<Path> path = read_own_executable();
  return path;
}

Status os_failure(std::string_view what, const Path& path, IoError error) {
  return err_text(std::string(what) + " " + path.display() + ": " + error.text());
}

Status os_failure(std::string_view what, const Path& path) {
  return os_failure(what, path, IoError::last_os_error());
}

Path folder_of(const Path& file) {
  Path folder = file.parent().value_or(Path("."));
  return folder.empty() ? Path(".") : folder;
}

// The path with every link and "." or ".." resolved, as the kernel names the file.
Result<Path> resolved(const Path& path) {
  char buffer[PATH_MAX];
  if (path.has_nul() || ::realpath(path.c_str(), buffer) == nullptr) {
    IoError error = path.has_nul() ? IoError::from_errno(EINVAL) : IoError::last_os_error();
    auto failed = os_failure("the launcher's file cannot be found:", path, error);
    return Err{std::move(failed.error())};
  }
  return Path(std::string(buffer));
}

// True when the launcher runs from the AppImage mounted at `APPDIR`.
bool runs_inside_appdir(const Path& executable) {
  const char* appdir = std::getenv("APPDIR");
  if (appdir == nullptr || appdir[0] == '\0') return false;
  auto folder = resolved(Path(appdir));
  return folder && executable.starts_with(*folder) && !(executable == *folder);
}

std::string random_suffix() {
  std::random_device device;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 12; ++i) out += kHex[device() & 15];
  return out;
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return err_text(IoError::last_os_error().text());
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

Result<Path> launcher_install_target() {
  const auto& exe = own_executable();
  if (!exe) {
    return err_text("the launcher's own file cannot be found: " + IoError::last_os_error().text());
  }
  const char* appimage = std::getenv("APPIMAGE");
  if (appimage != nullptr && appimage[0] != '\0' && runs_inside_appdir(*exe)) {
    return resolved(Path(appimage));
  }
  return resolved(*exe);
}

Path launcher_restart_executable() {
  auto target = launcher_install_target();
  return target ? *target : Path("/proc/self/exe");
}

std::string staging_prefix(std::string_view name) {
  // Appended, not `"." + std::string(name)`: GCC 12 at -O3 reports that concatenation as an
  // overlapping copy (-Wrestrict, a false positive) and -Werror fails the build.
  std::string prefix(".");
  prefix.append(name).append(".update-");
  return prefix;
}

bool is_staging_name(std::string_view entry_name, std::string_view target_name) {
  std::string prefix = staging_prefix(target_name);
  if (!entry_name.starts_with(prefix) || entry_name.size() != prefix.size() + 12) return false;
  for (char c : entry_name.substr(prefix.size())) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

Status check_replaceable(const Path& target) {
  struct stat file {};
  if (::stat(target.c_str(), &file) != 0) return os_failure("cannot read", target);
  if (!S_ISREG(file.st_mode))
    return err_text("the launcher's file is no regular file: " + target.display());
  Path folder = folder_of(target);
  struct stat dir {};
  if (::stat(folder.c_str(), &dir) != 0) return os_failure("cannot read", folder);
  // The staging file is created in the folder and renamed over the target there.
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return os_failure("cannot write beside", target);
  }
  // In a sticky folder (/tmp and the like) only the owner of a file or of the folder may rename
  // over it; the rename would fail with EPERM after the whole download.
  const uid_t me = ::geteuid();
  if ((dir.st_mode & S_ISVTX) != 0 && me != 0 && file.st_uid != me && dir.st_uid != me) {
    return os_failure("cannot replace", target, IoError::from_errno(EPERM));
  }
  return {};
}

Status check_free_space(const Path& target, uint64_t size) {
  auto free = free_disk_bytes(folder_of(target));
  if (free && *free < size) {
    return err_text("not enough free space beside " + target.display() + ": " +
                    std::to_string(size) + " bytes needed, " + std::to_string(*free) + " free");
  }
  return {};
}

Result<StagedFile> StagedFile::create(const Path& target) {
  auto name = target.file_name();
  if (!name) return err_text("the launcher's file has no name: " + target.display());
  const Path folder = folder_of(target);
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    Path path = folder.join(staging_prefix(*name) + random_suffix());
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      auto failed = os_failure("cannot write beside", target);
      return Err{std::move(failed.error())};
    }
    // Between the open and the lock the file is a leftover to any clean-up: one that got to it
    // first holds it or has removed its name, and this file is then given up for a new one.
    if (lock_if_still_named(fd, AT_FDCWD, path.c_str())) {
      return StagedFile(target, std::move(path), fd);
    }
    ::close(fd);
  }
  return err_text("cannot write beside " + target.display() +
                  ": each new staging file was removed by another program");
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : target_(std::move(other.target_)),
      path_(std::move(other.path_)),
      fd_(other.fd_),
      committed_(other.committed_) {
  other.fd_ = -1;
  other.committed_ = true;  // the moved-from object owns nothing to remove
}

StagedFile::~StagedFile() {
  if (fd_ < 0) return;
  // Removed while still held, so no clean-up can be between the check and the unlink; a name
  // that no longer names this file is someone else's.
  if (!committed_ && names_this_file()) ::unlink(path_.c_str());
  ::close(fd_);
}

bool StagedFile::names_this_file() const {
  struct stat held {};
  struct stat named {};
  return ::fstat(fd_, &held) == 0 && ::lstat(path_.c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

Status StagedFile::append(std::string_view bytes) {
  if (auto ok = write_all(fd_, bytes); !ok) {
    return err_text("cannot write " + path_.display() + ": " + ok.error());
  }
  return {};
}

Status StagedFile::commit() {
  struct stat target_stat {};
  if (::stat(target_.c_str(), &target_stat) != 0) return os_failure("cannot read", target_);
  if (::fchmod(fd_, target_stat.st_mode & 07777) != 0)
    return os_failure("cannot set the mode of", path_);
  if (::fsync(fd_) != 0) return os_failure("cannot sync", path_);
  // The descriptor, and with it the hold, stays open until the rename: a clean-up cannot take
  // the name away in between. The verified bytes are those of the open file, so whatever else
  // now stands under the name must not be renamed into place.
  const auto lost = [this] {
    return err_text("the staging file was removed by another program before the install: " +
                    path_.display());
  };
  if (!names_this_file()) return lost();
  if (::rename(path_.c_str(), target_.c_str()) != 0) {
    const int code = errno;
    if (code == ENOENT && !names_this_file()) return lost();
    return os_failure("cannot replace", target_, IoError::from_errno(code));
  }
  committed_ = true;
  // The bytes were synced above; the close only lets the hold go.
  ::close(fd_);
  fd_ = -1;
  // The rename is durable once the folder's entry is: a crash before this may bring the old
  // launcher back, never a mix of both.
  int dir = ::open(folder_of(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

bool lock_if_still_named(int fd, int dir_fd, const char* name) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return false;
  }
  struct stat held {};
  struct stat named {};
  return ::fstat(fd, &held) == 0 && ::fstatat(dir_fd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

void remove_leftover_staging_files(const Path& target) {
  auto name = target.file_name();
  if (!name) return;
  DIR* dir = ::opendir(folder_of(target).c_str());
  if (dir == nullptr) return;
  const int dir_fd = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    if (!is_staging_name(entry->d_name, *name)) continue;
    // Only what an install leaves: a regular file, never a folder, a link or a device of that
    // name (a device is not even opened). O_NONBLOCK: a FIFO swapped in after the check must not
    // stall the start.
    struct stat st {};
    if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
      continue;
    }
    int fd = ::openat(dir_fd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    // A writer renames or removes its staging name only while it holds the file, so once the
    // lock is ours and the name still names the locked file, the name stays ours to remove.
    struct stat opened {};
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
        lock_if_still_named(fd, dir_fd, entry->d_name)) {
      ::unlinkat(dir_fd, entry->d_name, 0);
    }
    ::close(fd);
  }
  ::closedir(dir);
}

}  // namespace nimbra
