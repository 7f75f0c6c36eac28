#include "updater/file_utils.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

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

}  // namespace nimbra
