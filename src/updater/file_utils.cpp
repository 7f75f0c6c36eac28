#include "updater/file_utils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

namespace nimbra {

std::optional<uint64_t> free_disk_bytes(const Path& path) {
  if (path.has_nul()) return std::nullopt;
  struct statvfs st;
  if (statvfs(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
}

Result<void, IoError> ensure_executable(const Path& path) {
  // A NUL would cut the path short and act on a different file.
  if (path.has_nul()) return Err{IoError::from_errno(EINVAL)};
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return Err{IoError::last_os_error()};
  const mode_t mode = st.st_mode & 07777;
  if ((mode & 0111) == 0111) return {};
  if (chmod(path.c_str(), mode | 0755) != 0) return Err{IoError::last_os_error()};
  return {};
}

Result<void, IoError> ensure_executable_no_follow(const Path& path) {
  if (path.has_nul()) return Err{IoError::from_errno(EINVAL)};
  // Through a descriptor of the entry itself, so that a link put in its place between the
  // status read and the mode change is never followed.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int code = errno;
    if (code != EACCES) return Err{IoError::from_errno(code)};
    // Not readable: the status and the mode change of the entry itself by its name.
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return Err{IoError::last_os_error()};
    if (S_ISLNK(st.st_mode)) return Err{IoError::from_errno(ELOOP)};
    const mode_t mode = st.st_mode & 07777;
    if ((mode & 0111) == 0111) return {};
    if (::fchmodat(AT_FDCWD, path.c_str(), mode | 0755, AT_SYMLINK_NOFOLLOW) != 0) {
      return Err{IoError::last_os_error()};
    }
    return {};
  }
  struct stat st;
  Result<void, IoError> result;
  if (::fstat(fd, &st) != 0) {
    result = Err{IoError::last_os_error()};
  } else if (const mode_t mode = st.st_mode & 07777; (mode & 0111) != 0111) {
    if (::fchmod(fd, mode | 0755) != 0) result = Err{IoError::last_os_error()};
  }
  ::close(fd);
  return result;
}

}  // namespace nimbra
